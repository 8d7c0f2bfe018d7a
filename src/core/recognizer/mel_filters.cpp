/*
 * Builds triangular filters over FFT bins. The edges are spaced evenly in mel and turned back into
 * Hz, so the triangles overlap, each peaking where one neighbour ends and the other begins.
 */
#include "mel_filters.h"

#include <algorithm>
#include <cmath>

namespace parlomi {

namespace {

// Slaney's mel scale: linear below 1 kHz, logarithmic above.
constexpr double kFSp = 200.0 / 3.0;
constexpr double kMinLogHz = 1000.0;
constexpr double kMinLogMel = kMinLogHz / kFSp;

double log_step() {
    // 27 mel steps multiply the frequency by 6.4: 1000 Hz is mel 15, and mel 42 is 6400 Hz.
    return std::log(6.4) / 27.0;
}

double hz_to_mel(double hz) {
    return hz >= kMinLogHz ? kMinLogMel + std::log(hz / kMinLogHz) / log_step() : hz / kFSp;
}

double mel_to_hz(double mel) {
    return mel >= kMinLogMel ? kMinLogHz * std::exp(log_step() * (mel - kMinLogMel)) : kFSp * mel;
}

}  // namespace

std::vector<float> slaney_mel_filters(int n_mels, int sample_rate, int n_fft) {
    const int n_bins = 1 + n_fft / 2;
    std::vector<double> fft_freqs(n_bins);
    for (int k = 0; k < n_bins; ++k) {
        // With 16000 and 400, bins lie 40 Hz apart and bin 200 is 8000 Hz.
        fft_freqs[k] = static_cast<double>(k) * sample_rate / n_fft;
    }
    // n_mels + 2 points equally spaced on the mel scale from 0 Hz to Nyquist.
    const double mel_max = hz_to_mel(sample_rate / 2.0);
    std::vector<double> mel_f(n_mels + 2);
    for (int i = 0; i < n_mels + 2; ++i) {
        mel_f[i] = mel_to_hz(mel_max * i / (n_mels + 1));
    }
    std::vector<float> weights(static_cast<size_t>(n_mels) * n_bins);
    for (int i = 0; i < n_mels; ++i) {
        const double lower_width = mel_f[i + 1] - mel_f[i];
        const double upper_width = mel_f[i + 2] - mel_f[i + 1];
        // A height of 2 / width gives each triangle an area of 1 in Hz, so wide high filters do
        // not outweigh narrow low ones.
        const double enorm = 2.0 / (mel_f[i + 2] - mel_f[i]);
        for (int k = 0; k < n_bins; ++k) {
            const double lower = (fft_freqs[k] - mel_f[i]) / lower_width;
            const double upper = (mel_f[i + 2] - fft_freqs[k]) / upper_width;
            const double w = std::max(0.0, std::min(lower, upper));
            weights[static_cast<size_t>(i) * n_bins + k] = static_cast<float>(w * enorm);
        }
    }
    return weights;
}

}  // namespace parlomi
