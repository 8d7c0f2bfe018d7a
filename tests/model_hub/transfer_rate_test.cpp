// The speed of a download over its last seconds, the time left, and the line that says both.

#include "transfer_rate.h"

#include <gtest/gtest.h>

namespace parlomi {
namespace {

TEST(TransferRateTest, SpeedFollowsTheLastSecondsAndTimeLeftFollowsTheSpeed) {
    TransferRate rate(5.0);
    EXPECT_EQ(rate.bytes_per_second(), 0.0);
    EXPECT_FALSE(rate.seconds_left(1000).has_value());
    rate.add(10.0, 0);
    rate.add(10.2, 200);
    EXPECT_EQ(rate.bytes_per_second(), 0.0) << "too short a span to tell";
    // 1000 bytes a second for ten seconds.
    for (int i = 1; i <= 10; ++i) {
        rate.add(10.0 + i, 1000u * static_cast<unsigned>(i));
    }
    EXPECT_NEAR(rate.bytes_per_second(), 1000.0, 1e-9);
    EXPECT_NEAR(*rate.seconds_left(30000), 20.0, 1e-9);
    // Then it slows to 100 bytes a second: after the window only the new speed counts.
    for (int i = 1; i <= 6; ++i) {
        rate.add(20.0 + i, 10000u + 100u * static_cast<unsigned>(i));
    }
    EXPECT_NEAR(rate.bytes_per_second(), 100.0, 1e-9);
    EXPECT_NEAR(*rate.seconds_left(11600), 10.0, 1e-9);
    EXPECT_EQ(*rate.seconds_left(100), 0.0) << "done past the total";
    // A stall: the same count for longer than the window gives speed 0 and no time left.
    for (int i = 1; i <= 6; ++i) {
        rate.add(26.0 + i, 10600);
    }
    EXPECT_EQ(rate.bytes_per_second(), 0.0);
    EXPECT_FALSE(rate.seconds_left(20000).has_value());
    // A file that starts over: measured afresh.
    rate.add(33.0, 50);
    EXPECT_EQ(rate.bytes_per_second(), 0.0);
    rate.add(34.0, 2050);
    EXPECT_NEAR(rate.bytes_per_second(), 2000.0, 1e-9);
}

TEST(TransferRateTest, TheLineGivesSizesSpeedAndTimeLeft) {
    struct Case {
        std::uint64_t done, total;
        double speed;
        std::optional<double> left;
        const char* expected;
    };
    const Case cases[] = {
        {0, 0, 0.0, std::nullopt, "0 B"},
        {999, 0, 0.0, std::nullopt, "999 B"},
        {12'345'678, 244'500'000, 0.0, std::nullopt, "12.3 MB of 244.5 MB"},
        {12'345'678, 244'500'000, 1'234'567.0, 188.0, "12.3 MB of 244.5 MB, 1.2 MB/s, 3 min left"},
        {1'500, 3'000'000'000, 999.0, 45.2, "1.5 kB of 3.0 GB, 999 B/s, 46 s left"},
        {999'960, 1'000'000, 40.0, 1.0, "1.0 MB of 1.0 MB, 40 B/s, 1 s left"},
        {0, 1'000'000'000, 100'000.0, 3900.0, "0 B of 1.0 GB, 100.0 kB/s, 1 h 5 min left"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(format_transfer(c.done, c.total, c.speed, c.left), c.expected);
    }
}

}  // namespace
}  // namespace parlomi
