/*
 * Checks how processor time is turned into a percentage of the whole machine. The meter is fed
 * pairs of total processor time and clock time, and each share comes from the difference to the
 * pair before. The first pair therefore yields no value and has to be given before a share can be
 * read. Times are made up, so no test waits or depends on load.
 */
#include "cpu_share_meter.h"

#include <gtest/gtest.h>

#include <chrono>

namespace parlomi {
namespace {

using namespace std::chrono_literals;

TEST(CpuShareMeter, FirstReadingOnlySetsTheStartingPoint) {
    CpuShareMeter meter(4);
    EXPECT_FALSE(meter.add_reading(3s, CpuShareMeter::Clock::time_point(10s)).has_value());
}

struct ShareCase {
    unsigned processors;
    std::chrono::milliseconds cpu_used;
    std::chrono::milliseconds wall;
    double expected;
};

class CpuShareMeterCases : public ::testing::TestWithParam<ShareCase> {};

TEST_P(CpuShareMeterCases, SharesTheMachine) {
    const ShareCase& c = GetParam();
    CpuShareMeter meter(c.processors);
    const CpuShareMeter::Clock::time_point start(100s);
    // Sets the starting point; its result is empty and not needed.
    meter.add_reading(7s, start);
    const auto share = meter.add_reading(7s + c.cpu_used, start + c.wall);
    ASSERT_TRUE(share.has_value());
    EXPECT_DOUBLE_EQ(*share, c.expected);
}

// The share is processor time divided by wall time times processors: 300 ms over 1200 ms on two
// processors is 300 / 2400, or 12.5. Zero wall time gives 0 instead of a division by zero.
INSTANTIATE_TEST_SUITE_P(
    Readings, CpuShareMeterCases,
    ::testing::Values(ShareCase{1, 1000ms, 1000ms, 100.0},  // one processor, fully busy
                      ShareCase{4, 1000ms, 1000ms, 25.0},   // one of four busy
                      ShareCase{4, 4000ms, 1000ms, 100.0},  // all four busy
                      ShareCase{2, 300ms, 1200ms, 12.5},    // measured over 1.2 s
                      ShareCase{8, 0ms, 1000ms, 0.0},       // idle
                      ShareCase{2, 500ms, 0ms, 0.0},        // no time passed
                      ShareCase{0, 500ms, 1000ms, 50.0}));  // a count of 0 counts as 1

TEST(CpuShareMeter, EachShareMeasuresFromThePreviousReading) {
    CpuShareMeter meter(1);
    meter.add_reading(0s, CpuShareMeter::Clock::time_point(0s));
    // One second of work in two gives 50; the next reading adds no work in one second and gives 0.
    EXPECT_DOUBLE_EQ(*meter.add_reading(1s, CpuShareMeter::Clock::time_point(2s)), 50.0);
    EXPECT_DOUBLE_EQ(*meter.add_reading(1s, CpuShareMeter::Clock::time_point(3s)), 0.0);
    EXPECT_DOUBLE_EQ(*meter.add_reading(2s, CpuShareMeter::Clock::time_point(4s)), 100.0);
}

TEST(RoundToTenth, RoundsToTheNearestTenth) {
    struct Case {
        double value;
        double rounded;
    };
    for (const Case c : {Case{812.34, 812.3}, Case{812.36, 812.4}, Case{0.04, 0.0}, Case{0.06, 0.1},
                         Case{99.96, 100.0}, Case{3.0, 3.0}}) {
        EXPECT_DOUBLE_EQ(round_to_tenth(c.value), c.rounded) << c.value;
    }
}

}  // namespace
}  // namespace parlomi
