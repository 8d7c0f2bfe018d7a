#pragma once
// The level arithmetic of one audio block: its RMS, the display level the overlay shows, and the
// voice-activity level the silence detector compares with the threshold.

#include <cstddef>

namespace parlomi::audio {

// Square root of the mean of the squares of `count` samples; 0 for an empty block.
double block_rms(const float* samples, std::size_t count);

// The display level, 0 to 1: the RMS on a 60 dB scale (-60 dBFS and below show 0, full scale
// shows 1), then its square root so that quiet speech still moves the meter. A non-positive
// (or NaN) RMS gives exactly 0.
double display_level(double rms);

// RMS x 10, clipped to 0..1; NaN counts as 0.
double vad_level(double rms);

// The gate level (as vad_level) of the RMS that a display level was computed from: the
// inverse of display_level, for a screen that has only the display level. 0 gives 0.
double vad_level_from_display(double display);

// Exponential smoothing of the display level: 0.3 of the new level, 0.7 of the old one.
inline double smooth_level(double previous, double level) {
    return 0.3 * level + 0.7 * previous;
}

}  // namespace parlomi::audio
