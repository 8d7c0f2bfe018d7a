// The bridge through Qt's meta-object system, by the names its contract gives: properties read
// and written by name with their notify signals, slots invoked by name.

#include "bridge_test_support.h"
#include "console_capture.h"
#include "log_capture.h"

#include <QMetaProperty>
#include <QSignalSpy>

namespace parlomi {
namespace {

using test::BridgeWorld;

// Drives a bridge purely through Qt's meta-object system, so a renamed property, signal or slot
// fails here even if the C++ callers still compile. It reads properties and their notify signal by
// name, invokes slots that return values, then invokes slots that change state and checks the
// result in the bridge, the store and the signals. The device list has to be preloaded first,
// because getAudioDevices answers from the cache.
TEST(UIBridgeByName, PropertiesNotifyAndSlotsAnswerByTheirNames) {
    BridgeWorld world;
    world.devices = {{3, "Desk Mic", 1}};
    UIBridge bridge(world.services());
    bridge.preload_audio_devices();

    EXPECT_EQ(bridge.property("statusText").toString(), QStringLiteral("Ready"));
    const QMetaObject* meta = bridge.metaObject();
    // An unknown name gives index -1 and an invalid property, which the hasNotifySignal assertion
    // below then catches.
    const QMetaProperty status = meta->property(meta->indexOfProperty("statusText"));
    ASSERT_TRUE(status.hasNotifySignal());
    EXPECT_EQ(status.notifySignal().name(), QByteArray("statusTextChanged"));

    QVariant missing;
    ASSERT_TRUE(QMetaObject::invokeMethod(&bridge, "getSetting", Q_RETURN_ARG(QVariant, missing),
                                          Q_ARG(QString, QStringLiteral("no_such_key"))));
    EXPECT_TRUE(missing.isNull());
    QStringList languages;
    ASSERT_TRUE(QMetaObject::invokeMethod(&bridge, "get_supported_languages",
                                          Q_RETURN_ARG(QStringList, languages)));
    EXPECT_EQ(languages.value(0), QStringLiteral("Auto Detect"));
    QVariantList devices;
    {
        test::ConsoleCapture out;  // getAudioDevices reports on standard output
        ASSERT_TRUE(QMetaObject::invokeMethod(&bridge, "getAudioDevices",
                                              Q_RETURN_ARG(QVariantList, devices)));
        // One call prints two lines: that it was called, and what it returned.
        EXPECT_EQ(out.lines().size(), 2U);
    }
    ASSERT_EQ(devices.size(), 1);
    EXPECT_EQ(devices[0].toMap().value("name").toString(), QStringLiteral("Desk Mic"));
    EXPECT_EQ(devices[0].toMap().value("id").toInt(), 3);

    // The string form looks the signal up by its signature at run time, so the argument type is
    // checked along with the name.
    QSignalSpy scale(&bridge, SIGNAL(uiScaleChanged(double)));
    QSignalSpy toggle(&bridge, SIGNAL(toggleRecordingRequested()));
    ASSERT_TRUE(QMetaObject::invokeMethod(
        &bridge, "setSetting", Q_ARG(QString, QStringLiteral("ui_scale")), Q_ARG(QVariant, 1.5)));
    EXPECT_EQ(bridge.property("uiScale").toDouble(), 1.5);
    EXPECT_EQ(scale.count(), 1);
    // One setSetting call has to reach the property, its signal and the store alike.
    EXPECT_EQ(world.store->get("ui_scale"), Json(1.5));
    EXPECT_TRUE(bridge.setProperty("isRecording", true));
    EXPECT_TRUE(bridge.isRecording());
    ASSERT_TRUE(QMetaObject::invokeMethod(&bridge, "toggle_recording"));
    EXPECT_EQ(toggle.count(), 1);
    ASSERT_TRUE(QMetaObject::invokeMethod(&bridge, "setHotkeyRecording", Q_ARG(bool, true)));
    EXPECT_TRUE(bridge.property("hotkeyRecording").toBool());
}

}  // namespace
}  // namespace parlomi
