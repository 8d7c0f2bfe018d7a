// The language table and hotkey labels.

#include "hotkey_label.h"
#include "languages.h"

#include <gtest/gtest.h>

#include <set>

namespace parlomi {
namespace {

// The size check is fatal because the fixed indices below would run past the end of a shorter
// list. Positions count here as well as contents: a language inserted ahead of index 63 shifts
// Occitan, Punjabi and Pashto together.
TEST(Languages, TableShape) {
    const auto names = get_language_names();
    ASSERT_EQ(names.size(), 99u);
    EXPECT_EQ(names.front(), "Auto Detect");
    EXPECT_EQ(names.back(), "Yoruba");
    EXPECT_EQ(names[64], "Punjabi");  // between Occitan and Pashto
    EXPECT_EQ(names[63], "Occitan");
    EXPECT_EQ(names[65], "Pashto");

    // Sets drop duplicates, so two rows sharing a code in a table of 99 would leave 98 here.
    std::set<std::string_view> codes;
    std::set<std::string_view> unique_names;
    for (const auto& l : languages()) {
        codes.insert(l.code);
        unique_names.insert(l.name);
    }
    EXPECT_EQ(codes.size(), 99u);
    EXPECT_EQ(unique_names.size(), 99u);
}

TEST(Languages, Lookups) {
    struct Case {
        std::string name_in, code_out;
    };
    // Matching is exact: a lower-case initial or a leading space is enough to miss, and a miss
    // gives "auto" instead of an error.
    for (const auto& c : std::vector<Case>{{"English", "en"}, {"english", "auto"},
                                           {"Javanese", "jw"}, {"Hawaiian", "haw"},
                                           {"Auto Detect", "auto"}, {" English", "auto"},
                                           {"", "auto"}}) {
        EXPECT_EQ(get_code_by_name(c.name_in), c.code_out) << c.name_in;
    }
    struct Back {
        std::string code_in, name_out;
    };
    for (const auto& c : std::vector<Back>{{"en", "English"}, {"xx", "Auto Detect"},
                                           {"auto", "Auto Detect"}, {"", "Auto Detect"},
                                           {"pa", "Punjabi"}, {"EN", "Auto Detect"}}) {
        EXPECT_EQ(get_name_by_code(c.code_in), c.name_out) << c.code_in;
    }
}

TEST(HotkeyLabel, FormatTable) {
    struct Case {
        std::string in, out;
    };
    // Spaces around a part are dropped, its first letter is raised and the rest lowered. An empty
    // part still keeps its separator, so "ctrl+" ends in " + ", while wholly empty input becomes
    // "None".
    const Case cases[] = {
        {"ctrl+alt+f9", "Ctrl + Alt + F9"},
        {"f8", "F8"},
        {"CTRL + Shift + a", "Ctrl + Shift + A"},
        {"", "None"},
        {"ctrl+", "Ctrl + "},
        {"+", " + "},
        {"caps lock", "Caps lock"},
        {"windows", "Windows"},
        {"win+ESC", "Win + Esc"},
        {"alt+PAGE UP", "Alt + Page up"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_hotkey(c.in), c.out) << c.in;
    }
}

}  // namespace
}  // namespace parlomi
