// Typing and key combinations into a focused window of another process, on a real X server.

#include <gtest/gtest.h>  // before the X11 headers and their macros

#include "platform.h"
#include "textbox_process.h"
#include "x11_keyboard_state.h"

#include <chrono>
#include <cstdio>
#include <memory>

namespace parlomi::platform {
namespace {

using namespace std::chrono_literals;
using test::shell;
using test::TextboxProcess;

// The tests share one textbox process, so text left by one would show up in the next without the
// clear in SetUp. The keyboard state is a plain member and is built anew for each test.
class X11KeySynthesizerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { textbox_ = std::make_unique<TextboxProcess>(); }
    static void TearDownTestSuite() { textbox_.reset(); }
    void SetUp() override { textbox_->clear(); }

    static std::unique_ptr<TextboxProcess> textbox_;
    test::X11KeyboardState keyboard_;
};

std::unique_ptr<TextboxProcess> X11KeySynthesizerTest::textbox_;

TEST_F(X11KeySynthesizerTest, TypesAnyTextAndGivesBackTheKeyboardMapping) {
    const auto mapping_before = keyboard_.mapping();
    const std::string texts[] = {
        "Hello, World! 0123456789 ~`!@#$%^&*()_+-=[]{};':\",./<>?\\|",
        "é € ñ ü ß 日本 😀 — «quoted»",
        // More characters missing from the layout than there are spare key codes at once.
        "一二三四五六七八九十百千万上下左右中大小山川日月火水木金土 一三五七九",
        "line one\nline\ttwo",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        // SetUp clears once per test, not once per text, so the loop has to do it itself.
        textbox_->clear();
        make_key_synthesizer()->type_text(text, 0us);
        EXPECT_TRUE(textbox_->wait_for_text(text)) << "got: " << textbox_->text();
        // Compared after every text with the mapping read before the first one, so a key code left
        // remapped is reported under the text that caused it.
        EXPECT_EQ(keyboard_.mapping(), mapping_before);
    }
}

TEST_F(X11KeySynthesizerTest, TypesTheExactCaseWhileCapsLockIsOn) {
    // The key toggles the lock, hence the check that it is now on. The second press at the end
    // turns it off again for the tests that follow.
    ASSERT_TRUE(shell("xdotool key Caps_Lock"));
    ASSERT_TRUE(keyboard_.caps_lock());
    const std::string text = "aBc Dé Ü";
    make_key_synthesizer()->type_text(text, 0us);
    EXPECT_TRUE(textbox_->wait_for_text(text)) << "got: " << textbox_->text();
    EXPECT_TRUE(keyboard_.caps_lock());
    ASSERT_TRUE(shell("xdotool key Caps_Lock"));
}

TEST_F(X11KeySynthesizerTest, PausesAfterEachCharacter) {
    const std::string text(50, 'x');
    const auto start = std::chrono::steady_clock::now();
    make_key_synthesizer()->type_text(text, 10ms);
    // Taken before waiting for the window, so the time covers type_text alone.
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(textbox_->wait_for_text(text));
    // The last character is followed by a pause too: 50 pauses of 10 ms make 500 ms, while pauses
    // between characters alone would guarantee just 490 ms.
    EXPECT_GE(elapsed, 500ms);
    std::printf("50 characters with 10 ms pauses typed in %.3f s\n",
                std::chrono::duration<double>(elapsed).count());
}

TEST_F(X11KeySynthesizerTest, SendsCombinations) {
    auto keys = make_key_synthesizer();
    keys->type_text("first", 0us);
    ASSERT_TRUE(textbox_->wait_for_text("first"));
    keys->send_combination("ctrl+a");  // select all, so the next character replaces it
    keys->type_text("x", 0us);
    EXPECT_TRUE(textbox_->wait_for_text("x")) << "got: " << textbox_->text();
    // The caret stands after the x, so this selects back to the start of the line and backspace
    // deletes the selection.
    keys->send_combination("shift+home");
    keys->send_combination("backspace");
    EXPECT_TRUE(textbox_->wait_for_text("")) << "got: " << textbox_->text();
}

TEST_F(X11KeySynthesizerTest, RejectsBadInputBeforeSendingAnything) {
    auto keys = make_key_synthesizer();
    // C3 opens a two-byte sequence that never gets its second byte. The valid "ok " before it must
    // not be typed either, or it would precede "after" in the box.
    EXPECT_THROW(keys->type_text("ok \xC3", 0us), Error);
    // If ctrl had gone down before foo was rejected, the letters of "after" would arrive as
    // shortcuts instead of text.
    EXPECT_THROW(keys->send_combination("ctrl+foo"), Error);
    keys->type_text("after", 0us);
    EXPECT_TRUE(textbox_->wait_for_text("after")) << "got: " << textbox_->text();
}

}  // namespace
}  // namespace parlomi::platform
