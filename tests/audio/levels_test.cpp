// The level arithmetic: RMS of a block, the display level and the voice-activity level.

#include "levels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace parlomi::audio {
namespace {

// The display values follow sqrt((dB + 60) / 60): rms 0.1 is -20 dB, giving sqrt(40 / 60) =
// 0.8165. The vad level is ten times the rms, limited to 1.
TEST(Levels, WorkedExamples) {
    struct Case {
        double rms;
        double display;
        double vad;
    };
    // rms 1.0 is full scale; 0.1 is -20 dBFS, 0.01 is -40 dBFS, 0.0005 about -66 dBFS.
    const Case cases[] = {
        {1.0, 1.0, 1.0},      {0.1, 0.8165, 1.0}, {0.01, 0.5774, 0.1}, {0.002, 0.3168, 0.02},
        {0.0005, 0.0, 0.005}, {0.0, 0.0, 0.0},    {2.0, 1.0, 1.0},  // above full scale: both clip
                                                                    // at 1
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rms);
        EXPECT_NEAR(display_level(c.rms), c.display, 5e-5);
        EXPECT_DOUBLE_EQ(vad_level(c.rms), c.vad);
    }
    EXPECT_EQ(display_level(0.0), 0.0) << "silence shows exactly zero";
    EXPECT_EQ(display_level(0.0009), 0.0) << "below -60 dBFS the meter shows nothing";
    // A bound instead of an equality, since rounding in the logarithm may leave a tiny value above
    // zero.
    EXPECT_LT(display_level(0.001), 1e-3) << "-60 dBFS is the bottom of the scale";
    EXPECT_EQ(display_level(std::nan("")), 0.0);
    EXPECT_EQ(vad_level(std::nan("")), 0.0);
}

TEST(Levels, TheGateLevelComesBackFromTheDisplayLevel) {
    // These values lie between 0.001 and 0.1, where neither level is clipped and the display level
    // still determines the rms.
    for (const double rms : {0.0015, 0.002, 0.01, 0.03, 0.08}) {
        SCOPED_TRACE(rms);
        EXPECT_NEAR(vad_level_from_display(display_level(rms)), vad_level(rms), 1e-6);
    }
    EXPECT_EQ(vad_level_from_display(0.0), 0.0);
    EXPECT_EQ(vad_level_from_display(std::nan("")), 0.0);
    EXPECT_DOUBLE_EQ(vad_level_from_display(1.0), 1.0);
    EXPECT_DOUBLE_EQ(vad_level_from_display(3.0), 1.0);
}

TEST(Levels, RmsOfBlocks) {
    EXPECT_EQ(block_rms(nullptr, 0), 0.0);

    const std::vector<float> constant(1000, -0.25f);
    EXPECT_DOUBLE_EQ(block_rms(constant.data(), constant.size()), 0.25);

    // A full-scale sine has an RMS of 1/sqrt(2); 1023 samples also exercise the tail loop.
    std::vector<float> sine(1023);
    // 31 whole periods fit into the 1023 samples, so the mean square is 1/2, with no partial
    // period to shift it.
    for (std::size_t i = 0; i < sine.size(); ++i) {
        sine[i] = static_cast<float>(std::sin(2.0 * std::numbers::pi * 31.0 * static_cast<double>(i) /
                                              static_cast<double>(sine.size())));
    }
    EXPECT_NEAR(block_rms(sine.data(), sine.size()), 1.0 / std::sqrt(2.0), 1e-6);

    // The squares add up to 9 + 16 + 0 = 25, divided by three samples.
    const std::vector<float> odd = {3.0f, 4.0f, 0.0f};
    EXPECT_DOUBLE_EQ(block_rms(odd.data(), odd.size()), std::sqrt(25.0 / 3.0));
}

// The first argument is the old level and weighs 0.7; the two lopsided cases would fail if the
// arguments were swapped.
TEST(Levels, SmoothingBlendsThreeTenthsNew) {
    EXPECT_DOUBLE_EQ(smooth_level(1.0, 0.0), 0.7);
    EXPECT_DOUBLE_EQ(smooth_level(0.0, 1.0), 0.3);
    EXPECT_DOUBLE_EQ(smooth_level(0.5, 0.5), 0.5);
}

}  // namespace
}  // namespace parlomi::audio
