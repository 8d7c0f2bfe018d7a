#pragma once
// Shared pieces of the screen tests: a bridge on the test's own settings store, device list and
// model checks; the screen host on top of it; every warning that Qt or the engine reported
// while a test ran; and helpers that find and drive controls by their object names.

#include "screen_host.h"
#include "event_wait.h"
#include "temp_folder.h"
#include "ui_bridge.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QStringList>

#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

// Readable failure messages for QString comparisons.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace parlomi::test {

// Warnings and errors reported through Qt's message handler since the last take.
QStringList take_qt_warnings();

// Settings, devices and models folder of one test.
struct ScreenWorld {
    TempFolder folder;
    std::unique_ptr<ConfigManager> store = std::make_unique<ConfigManager>(folder.path());
    std::vector<AudioDeviceEntry> devices{{3, "Desk Mic", 2}, {7, "USB Headset", 1}};
    std::set<std::string> present_models;

    BridgeServices services() {
        BridgeServices s;
        s.settings = store.get();
        s.list_audio_devices = [this] { return devices; };
        s.whisper_model_present = [this](const std::string& size) {
            return present_models.count(size) > 0;
        };
        s.models_folder = [this] { return folder.path() / "models"; };
        return s;
    }
};

// A bridge and a host over a world; fails the test on any warning seen during it.
class ScreenTest : public ::testing::Test {
  protected:
    void SetUp() override {
        take_qt_warnings();
        bridge = std::make_unique<UIBridge>(world.services());
        bridge->preload_audio_devices();
        host = std::make_unique<ScreenHost>(*bridge);
        QObject::connect(host.get(), &ScreenHost::screen_error,
                         [this](const QString& message) { screen_errors << message; });
    }

    void TearDown() override {
        QCoreApplication::processEvents();
        host.reset();
        bridge.reset();
        EXPECT_TRUE(screen_errors.isEmpty()) << screen_errors.join("\n").toStdString();
        const QStringList warnings = take_qt_warnings();
        EXPECT_TRUE(warnings.isEmpty()) << warnings.join("\n").toStdString();
    }

    ScreenWorld world;
    std::unique_ptr<UIBridge> bridge;
    std::unique_ptr<ScreenHost> host;
    QStringList screen_errors;
};

// The item named `name` in the visual tree below `root`, or null.
inline QQuickItem* find_in_tree(QQuickItem* root, const QString& name) {
    if (root->objectName() == name) {
        return root;
    }
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = find_in_tree(child, name)) {
            return found;
        }
    }
    return nullptr;
}

// The item named `name` in `window`; fails the test when missing.
inline QQuickItem* find_item(QQuickWindow* window, const QString& name) {
    QQuickItem* item = window ? find_in_tree(window->contentItem(), name) : nullptr;
    EXPECT_NE(item, nullptr) << "no item named " << name.toStdString();
    return item;
}

// Clicks the middle of `item` with the mouse, as a user does, and lets the screen handle it.
inline void click_centre(QQuickWindow* window, QQuickItem* item) {
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(item->isVisible());
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    QCoreApplication::processEvents();
}

}  // namespace parlomi::test
