// Settings values read as reals (like Python's float()) and reals written like Python prints
// them.

#include "real_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace parlomi {
namespace {

// Checks both directions between settings values and reals: json_to_real() reads numbers, booleans
// and strings, setting_as_real() adds a fallback, and format_real() writes text. Text must be a
// number as a whole, apart from surrounding white space, so "1.5 s" and "1e" give no value.
// Numbers out of range still count: "1e999" becomes infinity and "1e-999" zero.
TEST(RealSetting, ConvertsLikePythonFloat) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        Json value;
        std::optional<double> expected;
    };
    const Case cases[] = {
        {0.02, 0.02},
        {2, 2.0},
        {-3, -3.0},
        {Json(std::uint64_t{7}), 7.0},
        {true, 1.0},
        {false, 0.0},
        {"0.05", 0.05},
        {"  1e-2\n", 0.01},
        {"+1.5", 1.5},
        {"-.5", -0.5},
        {"3.", 3.0},
        {"007", 7.0},
        {"inf", inf},
        {"-Infinity", -inf},
        {"1e999", inf},
        {"-1e999", -inf},
        {"1e-999", 0.0},
        {"0.000e-999", 0.0},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"abc", std::nullopt},
        {"1.5 s", std::nullopt},
        {"1,5", std::nullopt},
        {"0x10", std::nullopt},
        {"1e", std::nullopt},
        {"+-1", std::nullopt},
        {"--1", std::nullopt},
        {"nan(1)", std::nullopt},
        {nullptr, std::nullopt},
        {Json::array({1}), std::nullopt},
        {Json::object({{"a", 1}}), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        // The comparison is exact, so text such as "0.05" must be rounded to the same double as
        // the literal.
        EXPECT_EQ(json_to_real(c.value), c.expected);
    }
    // Kept out of the table because NaN is not equal even to itself, so the comparison there would
    // fail.
    const auto nan = json_to_real("NaN");
    ASSERT_TRUE(nan.has_value());
    EXPECT_TRUE(std::isnan(*nan));
}

TEST(RealSetting, FallsBackOnlyWhenThereIsNoNumber) {
    EXPECT_EQ(setting_as_real(nullptr, 0.02), 0.02);
    EXPECT_EQ(setting_as_real("loud", 1.0), 1.0);
    // Zero is a valid number and must not be taken for a missing one, which would give 1.0.
    EXPECT_EQ(setting_as_real("0", 1.0), 0.0);
    EXPECT_EQ(setting_as_real(0.5, 1.0), 0.5);
}

TEST(RealSetting, FormatsLikePython) {
    // Whole numbers keep ".0" so that they still read as reals. Exponents have a sign and at least
    // two digits: 1e16 becomes "1e+16" and 1e-05 stays "1e-05", while 100000.0 is written out.
    const std::pair<double, const char*> cases[] = {
        {1.0, "1.0"},     {0.5, "0.5"},
        {2.0, "2.0"},     {0.1, "0.1"},
        {1e-05, "1e-05"}, {100000.0, "100000.0"},
        {-3.0, "-3.0"},   {1e16, "1e+16"},
        {1.25, "1.25"},   {std::numeric_limits<double>::infinity(), "inf"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(format_real(value), text);
    }
}

}  // namespace
}  // namespace parlomi
