/*
 * Builds each cue as a buffer of mono float samples: one tone, a short silence, then a second
 * tone, with the two pitches swapped between start and stop. Nothing is cached, so each call
 * computes a fresh vector.
 */
#include "sound_cues.h"

#include <cmath>
#include <numbers>

namespace parlomi::audio {
namespace {

constexpr double kToneSeconds = 0.07;
constexpr double kGapSeconds = 0.02;
constexpr double kFadeSeconds = 0.01;
constexpr double kAmplitude = 0.25;
constexpr double kLow = 660.0;   // Hz
constexpr double kHigh = 990.0;  // a fifth above

void append_tone(std::vector<float>& out, double frequency) {
    const int count = static_cast<int>(kToneSeconds * kCueSampleRate);
    const int fade = static_cast<int>(kFadeSeconds * kCueSampleRate);
    for (int i = 0; i < count; ++i) {
        double gain = 1.0;
        // Distance to the nearer end of the tone, so that one formula shapes both fades. A tone
        // has 1120 samples and a fade 160: edge 0 gives gain 0, edge 80 gives 0.5, and from 160 on
        // the gain stays 1.
        const int edge = std::min(i, count - 1 - i);
        if (edge < fade) {
            gain = 0.5 - 0.5 * std::cos(std::numbers::pi * edge / fade);  // raised cosine
        }
        const double t = static_cast<double>(i) / kCueSampleRate;
        out.push_back(static_cast<float>(kAmplitude * gain *
                                         std::sin(2.0 * std::numbers::pi * frequency * t)));
    }
}

std::vector<float> two_tones(double first, double second) {
    std::vector<float> out;
    append_tone(out, first);
    out.insert(out.end(), static_cast<std::size_t>(kGapSeconds * kCueSampleRate), 0.0f);
    append_tone(out, second);
    return out;
}

}  // namespace

std::vector<float> start_cue() {
    return two_tones(kLow, kHigh);
}

std::vector<float> stop_cue() {
    return two_tones(kHigh, kLow);
}

}  // namespace parlomi::audio
