/*
 * Checks parse_hotkey and format_hotkey_string against tables of strings. One table pairs a text
 * with the Hotkey it must give, a second pairs a bad text with the exact message of the Error it
 * must raise, and a last test sends strings through both functions and compares the result with a
 * string. The two tables feed parameterized tests, so each row runs and fails on its own, and a
 * new spelling needs just a new row.
 */
#include "hotkey_string.h"
#include "platform_error.h"

#include <gtest/gtest.h>

#include <string>

namespace parlomi::platform {
namespace {

struct ParseCase {
    std::string text;
    // Modifier bits first, then the key: "ctrl+alt+r" gives {ModCtrl | ModAlt, Key::R}, and 0
    // stands for no modifier.
    Hotkey expected;
};

class ParseHotkey : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseHotkey, ReadsTheCombination) {
    const auto& c = GetParam();
    EXPECT_EQ(parse_hotkey(c.text), c.expected) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Names, ParseHotkey,
    ::testing::Values(
        ParseCase{"f8", {0, Key::F8}}, ParseCase{"f1", {0, Key::F1}},
        ParseCase{"f24", {0, Key::F24}}, ParseCase{"f12", {0, Key::F12}},
        ParseCase{"ctrl+alt+r", {ModCtrl | ModAlt, Key::R}},
        ParseCase{"shift+win+a", {ModShift | ModWin, Key::A}},
        ParseCase{"caps lock", {0, Key::CapsLock}}, ParseCase{"page up", {0, Key::PageUp}},
        ParseCase{"page down", {0, Key::PageDown}},
        ParseCase{"print screen", {0, Key::PrintScreen}},
        ParseCase{"scroll lock", {0, Key::ScrollLock}}, ParseCase{"num lock", {0, Key::NumLock}},
        ParseCase{"esc", {0, Key::Escape}}, ParseCase{"space", {0, Key::Space}},
        ParseCase{"enter", {0, Key::Enter}}, ParseCase{"tab", {0, Key::Tab}},
        ParseCase{"backspace", {0, Key::Backspace}}, ParseCase{"delete", {0, Key::Delete}},
        ParseCase{"insert", {0, Key::Insert}}, ParseCase{"home", {0, Key::Home}},
        ParseCase{"end", {0, Key::End}}, ParseCase{"up", {0, Key::Up}},
        ParseCase{"down", {0, Key::Down}}, ParseCase{"left", {0, Key::Left}},
        ParseCase{"right", {0, Key::Right}}, ParseCase{"pause", {0, Key::Pause}},
        ParseCase{"menu", {0, Key::Menu}}, ParseCase{"z", {0, Key::Z}},
        ParseCase{"0", {0, Key::Digit0}}, ParseCase{"ctrl+9", {ModCtrl, Key::Digit9}},
        // Case and blanks around names do not matter; inner blanks collapse.
        ParseCase{" Ctrl + Shift + F5 ", {ModCtrl | ModShift, Key::F5}},
        ParseCase{"CAPS   LOCK", {0, Key::CapsLock}},
        // Common other spellings.
        ParseCase{"control+escape", {ModCtrl, Key::Escape}},
        ParseCase{"super+return", {ModWin, Key::Enter}},
        // Modifiers alone, and repeated names.
        ParseCase{"ctrl+shift", {ModCtrl | ModShift, Key::NoKey}},
        ParseCase{"alt", {ModAlt, Key::NoKey}}, ParseCase{"ctrl+ctrl+k", {ModCtrl, Key::K}}));

struct BadCase {
    std::string text;
    // Compared whole, not as a fragment, so rewording a message in the parser means changing the
    // rows here too. The hotkey is quoted as it was typed: two blanks give "empty hotkey '  '".
    std::string message;
};

class RejectHotkey : public ::testing::TestWithParam<BadCase> {};

TEST_P(RejectHotkey, NamesTheProblem) {
    const auto& c = GetParam();
    try {
        parse_hotkey(c.text);
        // Reached only if nothing was thrown; an exception of a type other than Error is not
        // caught here and fails the test as well.
        FAIL() << "accepted '" << c.text << "'";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), c.message);
    }
}

// The rows mark the edges of what is accepted: f0 and f25 lie just outside f1 to f24, a leading
// zero as in f08 is refused, and "capslock" fails although "caps lock" is a name.
INSTANTIATE_TEST_SUITE_P(
    Errors, RejectHotkey,
    ::testing::Values(BadCase{"ctrl+foo", "unknown key name 'foo' in hotkey 'ctrl+foo'"},
                      BadCase{"f25", "unknown key name 'f25' in hotkey 'f25'"},
                      BadCase{"f0", "unknown key name 'f0' in hotkey 'f0'"},
                      BadCase{"f08", "unknown key name 'f08' in hotkey 'f08'"},
                      BadCase{"é", "unknown key name 'é' in hotkey 'é'"},
                      BadCase{"capslock", "unknown key name 'capslock' in hotkey 'capslock'"},
                      BadCase{"", "empty hotkey ''"}, BadCase{"  ", "empty hotkey '  '"},
                      BadCase{"ctrl+", "empty key name in hotkey 'ctrl+'"},
                      BadCase{"ctrl++a", "empty key name in hotkey 'ctrl++a'"},
                      BadCase{"a+b",
                              "hotkey 'a+b' holds two keys that are not modifiers: 'a' and 'b'"}));

TEST(HotkeyString, CanonicalFormRoundTrips) {
    for (const std::string text :
         {"f8", "ctrl+alt+r", "caps lock", "shift+page down", "ctrl+alt+shift+win+f24", "alt"}) {
        // Holds only for texts already in canonical form: lower case, with modifiers in the order
        // ctrl, alt, shift, win.
        EXPECT_EQ(format_hotkey_string(parse_hotkey(text)), text);
    }
    EXPECT_EQ(format_hotkey_string(parse_hotkey("Shift+Ctrl+R")), "ctrl+shift+r");
}

}  // namespace
}  // namespace parlomi::platform
