// The bridge as the declarative screens see it: the singleton Bridge of module Parlomi.

#include "bridge_test_support.h"
#include "console_capture.h"
#include "log_capture.h"
#include "qml_registration.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>

namespace parlomi {
namespace {

using test::BridgeWorld;

// Loads a small QML screen against a real bridge and checks both directions of the connection.
// Bindings are first evaluated when the component is created, then follow a C++ update through the
// notify signal; a QML function in turn writes a setting and a property and calls a slot. The
// bridge has to be registered before the component that imports Parlomi is created, and the
// devices preloaded before the bindings ask for them.
TEST(UIBridgeInQml, ScreensBindToPropertiesAndCallSlots) {
    BridgeWorld world;
    world.devices = {{3, "Desk Mic", 1}};
    UIBridge bridge(world.services());
    bridge.preload_audio_devices();
    register_bridge_for_qml(&bridge);

    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        import Parlomi 1.0
        QtObject {
            property string status: Bridge.statusText
            property real scale: Bridge.uiScale
            property bool missingIsNull: Bridge.getSetting("no_such_key") === null
            property string firstLanguage: Bridge.get_supported_languages()[0]
            property string deviceName: Bridge.getAudioDevices()[0].name
            property int deviceId: Bridge.getAudioDevices()[0].id
            function act() {
                Bridge.setSetting("ui_scale", 1.5)
                Bridge.isRecording = true
                Bridge.toggle_recording()
            }
        }
    )",
                      QUrl());
    // Declared after the engine and the component, so the created object is destroyed before both.
    std::unique_ptr<QObject> screen;
    {
        test::ConsoleCapture out;  // getAudioDevices reports on standard output
        screen.reset(component.create());
        // Two bindings call getAudioDevices, and a call prints two lines, hence four.
        EXPECT_EQ(out.lines().size(), 4U);
    }
    // create() returns null when the QML does not compile or a type is missing; errorString then
    // says why.
    ASSERT_NE(screen, nullptr) << component.errorString().toStdString();

    EXPECT_EQ(screen->property("status").toString(), QStringLiteral("Ready"));
    // The missing setting must arrive as JavaScript null: the binding compares with ===, which
    // undefined would fail.
    EXPECT_TRUE(screen->property("missingIsNull").toBool());
    EXPECT_EQ(screen->property("firstLanguage").toString(), QStringLiteral("Auto Detect"));
    EXPECT_EQ(screen->property("deviceName").toString(), QStringLiteral("Desk Mic"));
    EXPECT_EQ(screen->property("deviceId").toInt(), 3);

    bridge.update_status(QStringLiteral("Recording"));
    EXPECT_EQ(screen->property("status").toString(), QStringLiteral("Recording"));

    QSignalSpy toggle(&bridge, &UIBridge::toggleRecordingRequested);
    QMetaObject::invokeMethod(screen.get(), "act");
    // The binding started at 1.0 and moved because setSetting also updates the uiScale property.
    EXPECT_EQ(screen->property("scale").toDouble(), 1.5);
    EXPECT_EQ(world.store->get("ui_scale"), Json(1.5));
    EXPECT_TRUE(bridge.isRecording());
    EXPECT_EQ(toggle.count(), 1);
}

}  // namespace
}  // namespace parlomi
