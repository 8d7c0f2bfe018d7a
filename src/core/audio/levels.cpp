/*
 * Turns the samples of a block into an RMS value, and that into either a logarithmic display level
 * or a linear gate level, with a way back from the first to the second.
 */
#include "levels.h"

#include <algorithm>
#include <cmath>

namespace parlomi::audio {

double block_rms(const float* samples, std::size_t count) {
    if (count == 0) {
        return 0.0;
    }
    // Four independent sums let the loop pipeline; double keeps long blocks exact enough.
    double sum[4] = {0.0, 0.0, 0.0, 0.0};
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        for (std::size_t k = 0; k < 4; ++k) {
            const double s = samples[i + k];
            sum[k] += s * s;
        }
    }
    for (; i < count; ++i) {
        const double s = samples[i];
        sum[0] += s * s;
    }
    return std::sqrt((sum[0] + sum[1] + sum[2] + sum[3]) / static_cast<double>(count));
}

double display_level(double rms) {
    // Written as a negation so that NaN, which fails every comparison, also ends here.
    if (!(rms > 0.0)) {
        return 0.0;
    }
    const double db = 20.0 * std::log10(rms + 1e-10);
    // An RMS of 0.01 is -40 dB, so (−40 + 60) / 60 = 0.333, whose root is 0.577.
    // vad_level_from_display(0.577) goes back to -40 dB and 0.01, and gives 0.1.
    return std::sqrt(std::clamp((db + 60.0) / 60.0, 0.0, 1.0));
}

double vad_level(double rms) {
    if (!(rms > 0.0)) {
        return 0.0;
    }
    return std::min(rms * 10.0, 1.0);
}

double vad_level_from_display(double display) {
    if (!(display > 0.0)) {
        return 0.0;
    }
    const double clamped = std::min(display, 1.0);
    // display = sqrt((dB + 60) / 60), dB = 20 log10(rms)
    const double db = clamped * clamped * 60.0 - 60.0;
    return vad_level(std::pow(10.0, db / 20.0));
}

}  // namespace parlomi::audio
