#pragma once
// Shared pieces of the screen tests: a bridge on the test's own settings store, device list and
// model checks; the screen host on top of it; the warnings Qt reported while a test ran; and
// helpers that find controls by their object names and operate them as a person does.

#include "screen_host.h"
#include "settings_window.h"
#include "temp_folder.h"
#include "ui_bridge.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QRect>
#include <QScrollArea>
#include <QStringList>
#include <QTest>
#include <QWidget>

#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace parlomi::test {

// The screen of the tests, as the harness's display: 1280x800.
inline const QRect kTestScreen(0, 0, 1280, 800);

QString test_platform();
QString artifacts_dir();
QString artifact_path(const QString& file_name);
QStringList take_qt_warnings();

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
        s.logs_folder = [this] { return folder.path() / "logs"; };
        return s;
    }
};

// A bridge and a host over a world; fails the test on any Qt warning seen during it.
class ScreensTest : public ::testing::Test {
  protected:
    void SetUp() override {
        take_qt_warnings();
        bridge = std::make_unique<UIBridge>(world.services());
        bridge->preload_audio_devices();
        host = std::make_unique<ScreenHost>(*bridge);
    }

    void TearDown() override {
        QCoreApplication::processEvents();
        host.reset();
        bridge.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const QStringList warnings = take_qt_warnings();
        EXPECT_TRUE(warnings.isEmpty()) << warnings.join("\n").toStdString();
    }

    SettingsWindow* open_settings(const QString& page = {}) {
        host->show_settings(page);
        SettingsWindow* window = host->settings_window();
        EXPECT_NE(window, nullptr);
        if (window != nullptr) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        }
        return window;
    }

    // Lets a rebuild (after a scale change) happen.
    static void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    ScreenWorld world;
    std::unique_ptr<UIBridge> bridge;
    std::unique_ptr<ScreenHost> host;
};

// The widget named `name` of type T below `root`; fails the test when missing.
template <typename T = QWidget>
T* find(QWidget* root, const QString& name) {
    T* found = root ? root->findChild<T*>(name) : nullptr;
    EXPECT_NE(found, nullptr) << "no widget named " << name.toStdString();
    return found;
}

// Scrolls the page's scroll area so that `widget` is in sight.
inline void bring_into_view(QWidget* widget) {
    for (QWidget* up = widget->parentWidget(); up != nullptr; up = up->parentWidget()) {
        if (auto* scroll = qobject_cast<QScrollArea*>(up)) {
            QCoreApplication::processEvents();  // a page just shown lays itself out first
            // The whole widget (ensureWidgetVisible would settle for a text field's cursor).
            const QPoint centre = widget->mapTo(scroll->widget(), widget->rect().center());
            scroll->ensureVisible(centre.x(), centre.y(), widget->width() / 2 + 4,
                                  widget->height() / 2 + 4);
            QCoreApplication::processEvents();
            return;
        }
    }
}

// The part of `widget` that is on show (inside every ancestor), in its own coordinates.
inline QRect visible_area(QWidget* widget) {
    return widget->visibleRegion().boundingRect();
}

// Where a person would press a control: its left end, its middle and its right end (2 px in),
// all at half height.
inline std::vector<QPoint> press_points(QWidget* widget) {
    const QRect r = widget->rect();
    const int y = r.center().y();
    return {QPoint(r.left() + 2, y), r.center(), QPoint(r.right() - 2, y)};
}

}  // namespace parlomi::test
