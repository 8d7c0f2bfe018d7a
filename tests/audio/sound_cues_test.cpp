// The start and stop cues: short, soft, without clicks, rising for the start and falling for
// the stop.

#include "sound_cues.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace parlomi::audio {
namespace {

// Upward zero crossings per second in samples [from, to).
double pitch(const std::vector<float>& samples, std::size_t from, std::size_t to) {
    int crossings = 0;
    // Each sample is compared with the one before it, so counting starts one past the window's
    // first sample. A full wave crosses upward once: 40 crossings in a tenth of a second give 400
    // Hz.
    for (std::size_t i = from + 1; i < to; ++i) {
        crossings += samples[i - 1] < 0.0f && samples[i] >= 0.0f;
    }
    return crossings * static_cast<double>(kCueSampleRate) / static_cast<double>(to - from);
}

TEST(SoundCues, ShortSoftClicklessAndRisingOrFalling) {
    const struct {
        const char* name;
        std::vector<float> samples;
        bool rising;
    } cues[] = {{"start", start_cue(), true}, {"stop", stop_cue(), false}};
    for (const auto& cue : cues) {
        SCOPED_TRACE(cue.name);
        const auto& s = cue.samples;
        ASSERT_FALSE(s.empty());
        EXPECT_LE(s.size(), static_cast<std::size_t>(kCueSampleRate / 5)) << "at most 0.2 s";
        float peak = 0.0f;
        for (float v : s) {
            peak = std::max(peak, std::abs(v));
        }
        // The lower bound catches a cue that is silent or nearly so, the upper one a cue that is
        // too loud.
        EXPECT_GT(peak, 0.1f);
        EXPECT_LE(peak, 0.3f);
        EXPECT_LT(std::abs(s.front()), 1e-3f) << "fades in";
        EXPECT_LT(std::abs(s.back()), 0.02f) << "fades out";
        for (std::size_t i = 1; i < s.size(); ++i) {
            // An assertion ends the test at the first jump instead of reporting every sample after
            // it.
            ASSERT_LT(std::abs(s[i] - s[i - 1]), 0.2f) << "a jump (click) at sample " << i;
        }
        // Each half is measured by itself, so the direction of the change in pitch shows without
        // knowing the exact tones.
        const double first = pitch(s, 0, s.size() / 2);
        const double second = pitch(s, s.size() / 2, s.size());
        EXPECT_GT(first, 200.0);
        EXPECT_EQ(second > first, cue.rising) << first << " Hz then " << second << " Hz";
    }
}

}  // namespace
}  // namespace parlomi::audio
