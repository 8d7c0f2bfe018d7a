// How stored setting values are read: whole numbers, flags, texts and the task.

#include "setting_readers.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace parlomi {
namespace {

// Runs tables of JSON values through the setting readers and compares the results one by one.
// Whole numbers come back as an int or end in a std::invalid_argument that names the key, while
// the flag and text readers take each value tried without complaint. The task is chosen from a
// call's argument and the stored setting together, and a rejected word is reported through an out
// parameter beside the fallback.
TEST(SettingValues, WholeNumbersAreTruncatedOrParsed) {
    const std::vector<std::pair<Json, int>> good = {
        {5, 5}, {4.7, 4}, {-4.7, -4}, {8.0, 8}, {"5", 5}, {" 7 ", 7}, {"+3", 3}, {"-2", -2}, {0, 0},
    };
    for (const auto& [value, expected] : good) {
        EXPECT_EQ(setting_as_whole_number(value, "beam_size"), expected) << value.dump();
    }
    // A fraction is cut off only when it arrives as a JSON number: 4.7 gives 4, but the text "4.7"
    // throws. true is refused rather than read as 1, and 1e12 lies outside a 32-bit int.
    for (const Json& value : {Json("abc"), Json("4.7"), Json(""), Json("5x"), Json(nullptr),
                              Json(true), Json::array({5}), Json(1e12)}) {
        EXPECT_THROW(setting_as_whole_number(value, "beam_size"), std::invalid_argument)
            << value.dump();
    }
    try {
        setting_as_whole_number("abc", "beam_size");
    } catch (const std::invalid_argument& e) {
        // The value is quoted as JSON, so a text keeps its quotation marks in the message.
        EXPECT_STREQ(e.what(), "beam_size must be a whole number, got \"abc\"");
    }
}

TEST(SettingValues, FlagsAndTexts) {
    for (const Json& on : {Json(true), Json(1), Json(0.5), Json("yes"), Json::array({1})}) {
        EXPECT_TRUE(setting_as_flag(on)) << on.dump();
    }
    for (const Json& off : {Json(false), Json(0), Json(""), Json(nullptr), Json::array()}) {
        EXPECT_FALSE(setting_as_flag(off)) << off.dump();
    }
    EXPECT_EQ(setting_as_text("de"), "de");
    EXPECT_EQ(setting_as_text(nullptr), "");
    EXPECT_EQ(setting_as_text(5), "5");
}

TEST(SettingValues, TaskChoice) {
    struct Case {
        std::optional<std::string> argument;
        Json setting;
        std::string task;
        std::optional<std::string> invalid;
    };
    // A blank argument differs from an empty one. "" yields to the stored translate, but "   "
    // counts as a given word that trims to nothing, so it is reported as invalid "" and the task
    // becomes transcribe, whatever is stored.
    const std::vector<Case> cases = {
        {std::nullopt, "transcribe", "transcribe", std::nullopt},
        {std::nullopt, "translate", "translate", std::nullopt},
        {" Translate ", "transcribe", "translate", std::nullopt},
        {"", "translate", "translate", std::nullopt},
        {std::nullopt, "", "transcribe", std::nullopt},
        {std::nullopt, nullptr, "transcribe", std::nullopt},
        {"summarize", "translate", "transcribe", "summarize"},
        {std::nullopt, " TRANSCRIBE\t", "transcribe", std::nullopt},
        {"   ", "translate", "transcribe", ""},
    };
    for (const auto& c : cases) {
        std::optional<std::string> invalid;
        EXPECT_EQ(choose_task(c.argument, c.setting, invalid), c.task)
            << c.argument.value_or("<none>") << " / " << c.setting.dump();
        EXPECT_EQ(invalid, c.invalid) << c.argument.value_or("<none>");
    }
}

}  // namespace
}  // namespace parlomi
