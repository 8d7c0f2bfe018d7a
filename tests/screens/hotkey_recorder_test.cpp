// The hotkey recorder: it takes a combination with modifiers, or modifiers alone; it refuses
// the other hotkey's combination with a message and stays armed; the live hotkeys are
// suspended (the bridge's hotkeyRecording) exactly while it is armed; Escape and the focus
// leaving end it without a change.

#include "screens_test_support.h"

#include "hotkey_key_names.h"
#include "hotkey_recorder.h"

#include <QLabel>
#include <QSignalSpy>

namespace parlomi {
namespace {

using test::find;

class HotkeyRecorderTest : public test::ScreensTest {
  protected:
    void SetUp() override {
        ScreensTest::SetUp();
        world.store->set("hotkey", "f8");
        world.store->set("hotkey_translate", "ctrl+alt+t");
        window = open_settings(QStringLiteral("general"));
        ASSERT_NE(window, nullptr);
        QApplication::setActiveWindow(window);
        record = find<HotkeyRecorder>(window, QStringLiteral("setting_hotkey"));
        ASSERT_NE(record, nullptr);
    }

    std::string stored(const char* key) const { return world.store->get(key).get<std::string>(); }

    SettingsWindow* window = nullptr;
    HotkeyRecorder* record = nullptr;
};

TEST_F(HotkeyRecorderTest, RefusesTheOtherHotkeyAndSuspendsTheLiveOnes) {
    QSignalSpy suspended(bridge.get(), &UIBridge::hotkeyRecordingChanged);
    EXPECT_EQ(record->text(), QStringLiteral("F8"));
    QTest::mouseClick(record, Qt::LeftButton);
    ASSERT_TRUE(record->armed());
    EXPECT_TRUE(bridge->hotkeyRecording());
    ASSERT_EQ(suspended.count(), 1);

    // The translate hotkey's combination, pressed in another order of modifiers.
    QTest::keyPress(record, Qt::Key_Alt, Qt::AltModifier);
    QTest::keyPress(record, Qt::Key_Control, Qt::ControlModifier | Qt::AltModifier);
    QTest::keyClick(record, Qt::Key_T, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(stored("hotkey"), "f8");
    EXPECT_TRUE(record->armed()) << "a refused combination leaves the recorder armed";
    EXPECT_TRUE(bridge->hotkeyRecording());
    EXPECT_TRUE(record->message().contains(QStringLiteral("translate hotkey")))
        << record->message().toStdString();
    // The message shows under the recorder.
    bool shown = false;
    for (QLabel* label : window->page(QStringLiteral("general"))->findChildren<QLabel*>()) {
        shown = shown || (label->isVisible() && label->text() == record->message());
    }
    EXPECT_TRUE(shown);

    // Tab is a key like any other while armed: it does not move the focus away.
    QTest::keyClick(record, Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(stored("hotkey"), "shift+tab");
    EXPECT_FALSE(record->armed());
    // The live hotkeys come back a moment later, not while the last key is on its way.
    EXPECT_TRUE(bridge->hotkeyRecording());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !bridge->hotkeyRecording(); }, 2000));
    EXPECT_EQ(suspended.count(), 2);
    EXPECT_EQ(record->text(), bridge->formatHotkey(QStringLiteral("shift+tab")));
}

TEST_F(HotkeyRecorderTest, ModifiersAloneEscapeAndFocusLoss) {
    QTest::mouseClick(record, Qt::LeftButton);
    QTest::keyPress(record, Qt::Key_Control, Qt::ControlModifier);
    QTest::keyPress(record, Qt::Key_Shift, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyRelease(record, Qt::Key_Shift, Qt::ControlModifier);
    EXPECT_EQ(stored("hotkey"), "ctrl+shift");

    QTest::mouseClick(record, Qt::LeftButton);
    QTest::keyClick(record, Qt::Key_Escape);
    EXPECT_FALSE(record->armed());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !bridge->hotkeyRecording(); }, 2000));
    EXPECT_EQ(stored("hotkey"), "ctrl+shift");
    EXPECT_TRUE(window->isVisible()) << "Escape in the recorder must not close the window";

    QTest::mouseClick(record, Qt::LeftButton);
    ASSERT_TRUE(bridge->hotkeyRecording());
    find<QWidget>(window, QStringLiteral("section_home"))->setFocus(Qt::MouseFocusReason);
    EXPECT_FALSE(record->armed());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !bridge->hotkeyRecording(); }, 2000));

    // A key the listener cannot watch is refused with a word.
    QTest::mouseClick(record, Qt::LeftButton);
    QTest::keyClick(record, Qt::Key_VolumeUp);
    EXPECT_TRUE(record->armed());
    EXPECT_FALSE(record->message().isEmpty());
    // Closing the window while armed lets the live hotkeys go again.
    window->close();
    host.reset();
    EXPECT_FALSE(bridge->hotkeyRecording());
}

TEST(HotkeyNames, SameHotkeyIgnoresOrderAndCase) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"ctrl+alt+r", "Alt+Ctrl+R", true}, {"f8", "f8", true}, {"f8", "f9", false},
        {"ctrl+f8", "f8", false},           {"", "", false},    {"shift+ctrl", "ctrl+shift", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(same_hotkey(QString::fromLatin1(c.a), QString::fromLatin1(c.b)), c.same)
            << c.a << " / " << c.b;
    }
    EXPECT_EQ(hotkey_key_name(Qt::Key_F12), QStringLiteral("f12"));
    EXPECT_EQ(hotkey_key_name(Qt::Key_PageDown), QStringLiteral("page down"));
    EXPECT_TRUE(hotkey_key_name(Qt::Key_Control).isEmpty());
}

}  // namespace
}  // namespace parlomi
