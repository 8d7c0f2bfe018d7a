// The settings screen: it loads without a single warning, shows what the store holds, and every
// control stores its value through the bridge the moment the user changes it.

#include "log_capture.h"
#include "qml_test_support.h"

#include <QQmlComponent>

#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

namespace parlomi {
namespace {

using test::find_item;
using test::ScreenTest;

// Adds the ways a test drives the settings window: real mouse clicks where a click is enough, and
// a property change followed by the control's own signal where a real gesture would depend on
// popup or handle geometry.
class SettingsScreenTest : public ScreenTest {
  protected:
    // Values a test wants to see on opening must be in the store before this call. The checks in
    // here do not stop the test, and a null window is returned as it is, so each caller asserts on
    // the result before using it.
    QQuickWindow* open_settings() {
        host->show_settings();
        QQuickWindow* window = host->settings_window();
        EXPECT_NE(window, nullptr);
        if (window) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        }
        return window;
    }

    // Calls the window's QML function showSection, which takes and returns QVariant, and expects
    // true for a known section. A failed ASSERT leaves only this helper, not the calling test. The
    // events are processed so that the section's controls are in place before a test looks for
    // them or clicks them.
    void show_section(QQuickWindow* window, const char* name) {
        QVariant found;
        QMetaObject::invokeMethod(window, "showSection", Q_RETURN_ARG(QVariant, found),
                                  Q_ARG(QVariant, QString::fromLatin1(name)));
        ASSERT_TRUE(found.toBool()) << name;
        QCoreApplication::processEvents();
    }

    // The centre is mapped from item to scene coordinates because mouseClick() expects a position
    // in the window. An item in a section that is not shown fails the visibility check instead of
    // sending the click to whatever lies there. Unlike click_centre(), this does not process
    // events afterwards.
    static void click(QQuickWindow* window, QQuickItem* item) {
        ASSERT_TRUE(item->isVisible());
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }

    // Picks the entry `index` of a combo box as a user does: the current index moves, then
    // activated(index) fires.
    static void choose(QQuickItem* combo, int index) {
        // Setting currentIndex from code does not emit activated(), so the signal is sent by hand.
        // The index has to move first, so that a handler reading the combo's current value sees
        // the new entry.
        combo->setProperty("currentIndex", index);
        QMetaObject::invokeMethod(combo, "activated", Q_ARG(int, index));
    }
};

// Covers the direction from store to screen: everything is written before the window opens, and
// each control type must turn its stored value into what it displays. run_on_startup is left
// unwritten, so its switch shows the default.
TEST_F(SettingsScreenTest, OpensWithTitleAndStoredValues) {
    world.store->set("save_recordings", true);
    world.store->set("compute_type", "float16");
    world.store->set("model_size", "tiny");
    world.store->set("opacity", 0.57);
    // This is the device's id, not its position: 7 belongs to the second entry of
    // ScreenWorld::devices, which is why the combo box must show "USB Headset".
    world.store->set("input_device", 7);
    world.store->set("language", "en");
    world.store->set("hotkey", "ctrl+alt+f9");
    world.store->set("overlay_position", "Somewhere Else");  // not in the list: kept and shown

    QQuickWindow* window = open_settings();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->title(), QStringLiteral("Parlomi Settings"));
    EXPECT_TRUE(window->flags().testFlag(Qt::WindowStaysOnTopHint));

    EXPECT_TRUE(find_item(window, "setting_save_recordings")->property("checked").toBool());
    EXPECT_FALSE(find_item(window, "setting_run_on_startup")->property("checked").toBool());
    EXPECT_EQ(find_item(window, "setting_compute_type")->property("currentText").toString(),
              QStringLiteral("float16"));
    EXPECT_EQ(find_item(window, "setting_model_size")->property("currentValue").toString(),
              QStringLiteral("tiny"));
    EXPECT_DOUBLE_EQ(find_item(window, "setting_opacity")->property("value").toDouble(), 0.57);
    // In floating point 0.57 * 100 comes out just below 57, so cutting off the decimals would give
    // 56%; the label has to round.
    EXPECT_EQ(find_item(window, "value_opacity")->property("text").toString(),
              QStringLiteral("57%"));
    EXPECT_EQ(find_item(window, "setting_input_device")->property("currentText").toString(),
              QStringLiteral("USB Headset"));
    EXPECT_EQ(find_item(window, "setting_language")->property("currentText").toString(),
              QStringLiteral("English"));
    EXPECT_EQ(find_item(window, "setting_hotkey")->property("text").toString(),
              QStringLiteral("Ctrl + Alt + F9"));
    EXPECT_EQ(find_item(window, "setting_overlay_position")->property("currentText").toString(),
              QStringLiteral("Somewhere Else"));
    // Opening the screen must not write back: a value the list does not know stays in the store
    // until the user picks another.
    EXPECT_EQ(world.store->get("overlay_position"), Json("Somewhere Else"));
}

TEST_F(SettingsScreenTest, StoredInputDeviceThatIsGoneIsNamedAsSuch) {
    // The test's devices have the ids 3 and 7, so 12 matches neither and the combo box needs an
    // extra entry to show it.
    world.store->set("input_device", 12);
    QQuickWindow* window = open_settings();
    ASSERT_NE(window, nullptr);
    QQuickItem* devices = find_item(window, "setting_input_device");
    EXPECT_EQ(devices->property("currentText").toString(), QStringLiteral("Device 12 (not found)"));
    EXPECT_EQ(devices->property("count").toInt(), 4);  // default, two devices, the missing one
    EXPECT_EQ(world.store->get("input_device"), Json(12));
}

// One row of the table below: which section to open, which control to find there, how to operate
// it, and the value the store must then hold under the key. A null expected value stands for the
// default input device.
struct ControlEdit {
    const char* description;
    const char* section;
    const char* control;
    std::function<void(QQuickWindow*, QQuickItem*)> drive;
    const char* key;
    Json expected;
};

// All rows run against one window and one store, in order, so a row starts from what earlier rows
// left behind. The input device is set to an id first so that going back to the default is a real
// change.
TEST_F(SettingsScreenTest, EachControlStoresItsValueAtOnce) {
    const auto click_it = [](QQuickWindow* w, QQuickItem* item) { click(w, item); };
    // These helpers return a callable that runs later, in the loop, so the index or value is
    // captured by copy; a reference would dangle by then.
    const auto pick = [](int index) {
        return [index](QQuickWindow*, QQuickItem* combo) { choose(combo, index); };
    };
    const auto spin_to = [](int value) {
        return [value](QQuickWindow*, QQuickItem* box) {
            // A spin box emits valueModified() only for a change made by the user, not for one
            // made from code, so the test sends it after setting the value.
            box->setProperty("value", value);
            QMetaObject::invokeMethod(box, "valueModified");
        };
    };
    const auto slide_to = [](double value) {
        return [value](QQuickWindow*, QQuickItem* slider) {
            // The same holds for a slider: moved() reports a drag by the user and stays silent
            // when the value is set from code.
            slider->setProperty("value", value);
            QMetaObject::invokeMethod(slider, "moved");
        };
    };
    // Expected values are what the store keeps, not what the control shows. Picking entry 1 of the
    // input devices stores the id 3, because entry 0 is the default; sliding the noise gate to
    // 0.0512 stores 0.05. The row that turns "always on top" off also sets up the window flag
    // check after the loop.
    const std::vector<ControlEdit> edits = {
        {"switch on by a click", "general", "setting_save_recordings", click_it,
         "save_recordings", true},
        {"switch off by a click", "speech", "setting_vad_filter", click_it, "vad_filter", false},
        {"input method", "general", "setting_input_method", pick(1), "input_method",
         "Simulate Typing"},
        {"typing speed", "general", "setting_typing_speed", spin_to(240), "typing_speed", 240},
        {"compute type", "speech", "setting_compute_type", pick(4), "compute_type", "float16"},
        {"compute device", "speech", "setting_compute_device", pick(1), "compute_device", "cpu"},
        {"model size", "speech", "setting_model_size", pick(3), "model_size", "medium"},
        {"task", "speech", "setting_task", pick(1), "task", "translate"},
        {"beam size", "speech", "setting_beam_size", spin_to(3), "beam_size", 3},
        {"input device by id", "audio", "setting_input_device", pick(1), "input_device", 3},
        {"input device back to the default", "audio", "setting_input_device", pick(0),
         "input_device", nullptr},
        {"noise gate rounded to its step", "audio", "setting_silence_threshold",
         slide_to(0.0512), "silence_threshold", 0.05},
        {"language by name, stored as its code", "speech", "setting_language",
         [](QQuickWindow*, QQuickItem* combo) {
             // The language is looked up by its displayed name, so the row does not depend on its
             // place in the list. find() gives -1 when there is no such entry; the ASSERT then
             // leaves only this lambda, and the store comparison in the loop still runs.
             int german = -1;
             QMetaObject::invokeMethod(combo, "find", Q_RETURN_ARG(int, german),
                                       Q_ARG(QString, QStringLiteral("German")));
             ASSERT_GE(german, 0);
             choose(combo, german);
         },
         "language", "de"},
        {"text correction mode", "correction", "setting_llm_mode", pick(1), "llm_mode",
         "Rewrite"},
        {"recording mode", "general", "setting_recording_mode", pick(1), "recording_mode",
         "hold"},
        {"opacity", "appearance", "setting_opacity", slide_to(0.57), "opacity", 0.57},
        {"visualizer style", "appearance", "setting_visualizer_style", pick(1),
         "visualizer_style", "bar"},
        {"overlay offset", "appearance", "setting_overlay_offset_y", spin_to(-40),
         "overlay_offset_y", -40},
        {"always on top off by a click", "appearance", "setting_always_on_top", click_it,
         "always_on_top", false},
    };

    QQuickWindow* window = open_settings();
    ASSERT_NE(window, nullptr);
    for (const ControlEdit& edit : edits) {
        SCOPED_TRACE(edit.description);
        // The section must be open before the control is driven, since click() refuses an item
        // that is not visible.
        show_section(window, edit.section);
        QQuickItem* control = find_item(window, QString::fromLatin1(edit.control));
        ASSERT_NE(control, nullptr);
        edit.drive(window, control);
        QCoreApplication::processEvents();
        EXPECT_EQ(world.store->get(edit.key), edit.expected);
    }
    // The screen itself follows "always on top".
    EXPECT_FALSE(window->flags().testFlag(Qt::WindowStaysOnTopHint));
}

// One key press with both forms of its result: the text kept in the store and the text shown on
// the recorder, as in "ctrl+shift+space" and "Ctrl + Shift + Space".
struct HotkeyPress {
    const char* description;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    Json stored;
    const char* shown;
};

TEST_F(SettingsScreenTest, HotkeyRecorderStoresTheListenersTextForm) {
    // The order of the rows matters: Escape must leave the previous result alone, so its row
    // expects the "caps lock" recorded just before it. In the row with modifiers alone Shift goes
    // down before Control, yet "ctrl+shift" is stored: the order is fixed and does not follow the
    // order of pressing.
    const std::vector<HotkeyPress> presses = {
        {"function key alone", Qt::Key_F9, Qt::NoModifier, "f9", "F9"},
        {"modifiers first, in the listener's order", Qt::Key_Space,
         Qt::ShiftModifier | Qt::ControlModifier, "ctrl+shift+space", "Ctrl + Shift + Space"},
        {"letter with alt", Qt::Key_R, Qt::AltModifier, "alt+r", "Alt + R"},
        {"modifiers alone, released together", Qt::Key_Control, Qt::ShiftModifier, "ctrl+shift",
         "Ctrl + Shift"},
        {"named key", Qt::Key_CapsLock, Qt::NoModifier, "caps lock", "Caps lock"},
        {"escape cancels and keeps the last one", Qt::Key_Escape, Qt::NoModifier, "caps lock",
         "Caps lock"},
    };
    QQuickWindow* window = open_settings();
    ASSERT_NE(window, nullptr);
    // Key events reach the recorder only while its window is active and it holds the focus, which
    // the loop asserts after each click.
    window->requestActivate();
    show_section(window, "general");
    QQuickItem* recorder = find_item(window, "setting_hotkey_translate");
    ASSERT_NE(recorder, nullptr);
    EXPECT_EQ(recorder->property("text").toString(), QStringLiteral("F10"));

    for (const HotkeyPress& press : presses) {
        SCOPED_TRACE(press.description);
        click(window, recorder);
        ASSERT_TRUE(recorder->hasActiveFocus());
        EXPECT_TRUE(recorder->property("armed").toBool());
        // keyClick() sends both the press and the release, so a combination of modifiers that is
        // complete only on release has also been recorded when the next line runs.
        QTest::keyClick(window, press.key, press.modifiers);
        EXPECT_FALSE(recorder->property("armed").toBool());
        EXPECT_EQ(world.store->get("hotkey_translate"), press.stored);
        EXPECT_EQ(recorder->property("text").toString(), QString::fromLatin1(press.shown));
    }
    EXPECT_EQ(world.store->get("hotkey"), Json("f8"));  // the other recorder is untouched

    // One modifier pressed and released alone is no hotkey: the recorder keeps waiting.
    click(window, recorder);
    // F2 is sent without another click, so it can only be stored if the recorder stayed armed
    // after the lone Shift.
    QTest::keyClick(window, Qt::Key_Shift);
    EXPECT_TRUE(recorder->property("armed").toBool());
    QTest::keyClick(window, Qt::Key_F2);
    EXPECT_EQ(world.store->get("hotkey_translate"), Json("f2"));
}

TEST_F(SettingsScreenTest, HotkeysSwitchStatusLineAndLogFollowTheBridge) {
    QQuickWindow* window = open_settings();
    ASSERT_NE(window, nullptr);
    show_section(window, "general");
    QQuickItem* hotkeys = find_item(window, "hotkeysEnabled");
    click(window, hotkeys);
    EXPECT_FALSE(bridge->hotkeysEnabled());
    // The click went from screen to bridge; this goes from bridge to screen, and shows that the
    // switch still follows the bridge after a user has operated it.
    bridge->setHotkeysEnabled(true);
    EXPECT_TRUE(hotkeys->property("checked").toBool());

    // The arguments are CPU percent, RAM in MB, graphics memory in MB and its percentage. 12.34 is
    // shown as 12.3 and 256.4 as 256, and zero graphics memory leaves that part out of the line.
    bridge->update_stats_callback(12.34, 256.4, 0.0, 0.0);
    QString status = find_item(window, "statusLine")->property("text").toString();
    EXPECT_TRUE(status.contains("CPU 12.3%")) << status.toStdString();
    EXPECT_TRUE(status.contains("RAM 256 MB")) << status.toStdString();
    EXPECT_FALSE(status.contains("VRAM")) << "no GPU, no graphics memory: " << status.toStdString();
    bridge->update_stats_callback(12.34, 256.4, 1024.0, 12.5);
    status = find_item(window, "statusLine")->property("text").toString();
    EXPECT_TRUE(status.contains("VRAM 1024 MB (12.5%)")) << status.toStdString();

    // This line is logged before the log section is opened and the next one while it is open; the
    // view must hold both, in order, with a line break only between them.
    bridge->append_log(QStringLiteral("first line"));
    show_section(window, "logs");
    bridge->append_log(QStringLiteral("second line"));
    EXPECT_EQ(find_item(window, "logView")->property("text").toString(),
              QStringLiteral("first line\nsecond line"));
}

TEST_F(SettingsScreenTest, EngineWarningsAreReportedAndLogged) {
    test::LogCapture log;
    // The component has to use the host's own engine, because the host reports that engine's
    // warnings through screen_error.
    QQmlComponent component(&host->engine());
    // An unknown name in a binding is an error at evaluation, not at compilation: the item is
    // still created, and only a warning tells of the problem.
    component.setData("import QtQuick\nItem { width: noSuchName }", QUrl());
    std::unique_ptr<QObject> item(component.create());
    ASSERT_NE(item, nullptr) << component.errorString().toStdString();
    QCoreApplication::processEvents();
    ASSERT_EQ(screen_errors.size(), 1);
    EXPECT_TRUE(screen_errors.first().contains("noSuchName")) << screen_errors.first().toStdString();
    bool logged = false;
    for (const std::string& line : log.lines()) {
        // Both words must occur in the same line, so an unrelated error or a lower-level mention
        // of the name does not count.
        logged = logged || (line.find("ERROR") != std::string::npos &&
                            line.find("noSuchName") != std::string::npos);
    }
    EXPECT_TRUE(logged);
    // TearDown() fails the test on any entry left in screen_errors.
    screen_errors.clear();  // expected here
}

TEST_F(SettingsScreenTest, PromptIsStoredWhenEditingEndsAndScaleResizesTheScreen) {
    QQuickWindow* window = open_settings();
    ASSERT_NE(window, nullptr);
    QQuickItem* prompt = find_item(window, "setting_initial_prompt");
    ASSERT_NE(prompt, nullptr);
    // Changing the text alone is not the end of editing; the value is stored when
    // editingFinished() fires, which the test sends itself.
    prompt->setProperty("text", QStringLiteral("Names: Ada, Grace."));
    QMetaObject::invokeMethod(prompt, "editingFinished");
    EXPECT_EQ(world.store->get("initial_prompt"), Json("Names: Ada, Grace."));

    // Both sizes are taken at the starting scale, which has to be 1.0 for the factor 1.5 below to
    // be right. Scaled sizes are rounded to whole pixels: a row of 35 would become 52.5 and then
    // 53.
    const int width_before = window->width();
    const qreal row_height_before = prompt->height();
    QSignalSpy scale_changed(bridge.get(), &UIBridge::uiScaleChanged);
    QQuickItem* scale = find_item(window, "setting_ui_scale");
    scale->setProperty("value", 1.5);
    QMetaObject::invokeMethod(scale, "moved");
    EXPECT_EQ(world.store->get("ui_scale"), Json(1.5));
    EXPECT_EQ(scale_changed.count(), 1);
    EXPECT_DOUBLE_EQ(bridge->uiScale(), 1.5);
    EXPECT_EQ(window->width(), qRound(width_before * 1.5));
    EXPECT_DOUBLE_EQ(prompt->height(), qRound(row_height_before * 1.5));
}

TEST_F(SettingsScreenTest, ShowingAgainReusesTheWindowAndRereadsTheStore) {
    QQuickWindow* first = open_settings();
    ASSERT_NE(first, nullptr);
    first->close();
    // No bridge signal announces these writes, so the new values can appear only if
    // show_settings() reads the store again.
    world.store->set("save_recordings", true);  // written elsewhere, not through the bridge
    world.store->set("beam_size", 2);

    host->show_settings();
    // The same pointer shows that closing only hid the window; pointers to its items taken earlier
    // would remain usable too.
    EXPECT_EQ(host->settings_window(), first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_TRUE(find_item(first, "setting_save_recordings")->property("checked").toBool());
    EXPECT_EQ(find_item(first, "setting_beam_size")->property("value").toInt(), 2);
}

TEST_F(SettingsScreenTest, ModelRowFollowsTheChosenSizeAndRequestsItsDownload) {
    world.present_models = {"small"};
    QSignalSpy requested(bridge.get(), &UIBridge::downloadRequested);
    QQuickWindow* window = open_settings();
    ASSERT_NE(window, nullptr);
    show_section(window, "speech");
    QQuickItem* state = find_item(window, "state_speech_model");
    QQuickItem* download = find_item(window, "download_speech_model");
    QQuickItem* progress = find_item(window, "progress_speech_model");
    ASSERT_TRUE(state && download && progress);
    // contains() is case-sensitive, so "Downloaded" does not match "Not downloaded", and the two
    // states cannot be confused.
    EXPECT_TRUE(state->property("text").toString().contains("Downloaded"));
    EXPECT_FALSE(download->isVisible());

    choose(find_item(window, "setting_model_size"), 3);  // medium, not on disk
    EXPECT_TRUE(state->property("text").toString().contains("Not downloaded"));
    ASSERT_TRUE(download->isVisible());
    // The click only emits the request. From here on the test plays the downloader and moves the
    // bridge through the states of a download.
    click(window, download);
    ASSERT_EQ(requested.count(), 1);
    EXPECT_EQ(requested.at(0).at(0).toString(), QStringLiteral("medium"));

    bridge->setIsDownloading(true);
    bridge->setDownloadProgress(0.25);
    EXPECT_TRUE(progress->isVisible());
    EXPECT_DOUBLE_EQ(progress->property("value").toDouble(), 0.25);
    EXPECT_FALSE(download->isVisible());

    // The model must be present before the notification, because the row asks for its state again
    // at that moment.
    world.present_models.insert("medium");
    bridge->setIsDownloading(false);
    bridge->notifyModelStatesChanged();
    EXPECT_TRUE(state->property("text").toString().contains("Downloaded"));
    EXPECT_FALSE(progress->isVisible());
}

}  // namespace
}  // namespace parlomi
