// The speed measurement: the built-in clip, and a measurement through the real recognizer with
// a generated model (its decoding is short, so the figure is small but real), refused for a
// model that is not the chosen one or not on disk.

#include "speed_benchmark.h"
#include "transcriber_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace parlomi {
namespace {

TEST(SpeedBenchmarkClip, IsThreeSecondsOfAudibleBoundedTones) {
    const std::vector<float> clip = speed_benchmark_clip();
    ASSERT_EQ(clip.size(), static_cast<std::size_t>(3 * 16000));
    float peak = 0.0f;
    double energy = 0.0;
    for (float sample : clip) {
        ASSERT_TRUE(std::isfinite(sample));
        peak = std::max(peak, std::fabs(sample));
        energy += double(sample) * sample;
    }
    EXPECT_GT(peak, 0.2f);
    EXPECT_LT(peak, 0.5f);
    EXPECT_GT(std::sqrt(energy / clip.size()), 0.05) << "not a near-silent clip";
    // Each second differs from the next: the chord changes.
    const auto second = [&clip](int s) {
        return std::vector<float>(clip.begin() + s * 16000, clip.begin() + (s + 1) * 16000);
    };
    EXPECT_NE(second(0), second(1));
    EXPECT_NE(second(1), second(2));
}

using SpeedBenchmarkTest = test::TranscriberTest;

TEST_F(SpeedBenchmarkTest, MeasuresTheChosenDownloadedModel) {
    install_model("faster-whisper-tiny");
    auto transcriber = make_transcriber();
    const SpeedMeasurement measured = measure_speed(*transcriber, config, "tiny");
    ASSERT_TRUE(measured.seconds_per_second.has_value()) << measured.error;
    EXPECT_TRUE(measured.error.empty());
    EXPECT_GT(*measured.seconds_per_second, 0.0);
    EXPECT_TRUE(std::isfinite(*measured.seconds_per_second));
    EXPECT_TRUE(transcriber->is_loaded());
    EXPECT_EQ(transcriber->current_model_size(), "tiny");
}

TEST_F(SpeedBenchmarkTest, RefusesAModelThatIsNotChosenOrNotOnDisk) {
    auto transcriber = make_transcriber();
    const SpeedMeasurement absent = measure_speed(*transcriber, config, "tiny");
    EXPECT_FALSE(absent.seconds_per_second.has_value());
    EXPECT_EQ(absent.error, "The model tiny is not downloaded.");
    install_model("faster-whisper-base");
    const SpeedMeasurement other = measure_speed(*transcriber, config, "base");
    EXPECT_FALSE(other.seconds_per_second.has_value());
    EXPECT_EQ(other.error, "Choose the model base first.");
    EXPECT_FALSE(transcriber->is_loaded()) << "nothing loaded for a refused measurement";
}

}  // namespace
}  // namespace parlomi
