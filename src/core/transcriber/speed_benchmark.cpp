/*
 * Builds a short synthetic clip and times one transcription of it. The measurement first checks
 * that the asked size is both the chosen setting and on disk, then loads the model and only then
 * starts the clock. Each obstacle comes back as an error text with no number.
 */
#include "speed_benchmark.h"

#include "config_manager.h"
#include "settings_schema.h"
#include "whisper_transcriber.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

namespace parlomi {

std::vector<float> speed_benchmark_clip() {
    constexpr double kChords[3][3] = {
        {220.0, 277.2, 329.6}, {246.9, 311.1, 370.0}, {196.0, 246.9, 293.7}};
    const auto count = static_cast<std::size_t>(kSpeedClipSeconds * kSpeedClipSampleRate);
    std::vector<float> clip(count);
    const double chord_seconds = kSpeedClipSeconds / 3.0;
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / kSpeedClipSampleRate;
        // Each chord lasts one second, so t = 1.5 picks chord 1. The cap at 2 keeps the index
        // inside the table if rounding ever pushes the quotient to 3.
        const auto chord = std::min<std::size_t>(2, static_cast<std::size_t>(t / chord_seconds));
        // Four "syllables" a second: the level swells and falls.
        const double envelope = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * 4.0 * t);
        double sample = 0.0;
        for (double frequency : kChords[chord]) {
            sample += std::sin(2.0 * std::numbers::pi * frequency * t);
        }
        // Three sines sum to at most 3 and the envelope to at most 1, so the level stays within
        // 0.45.
        clip[i] = static_cast<float>(0.15 * envelope * sample);
    }
    return clip;
}

SpeedMeasurement measure_speed(WhisperTranscriber& transcriber, const ConfigManager& config,
                               const std::string& size) {
    const Json chosen = config.get(setting::kModelSize);
    if (!chosen.is_string() || chosen.get<std::string>() != size) {
        return {std::nullopt, "Choose the model " + size + " first."};
    }
    if (!transcriber.model_exists(size)) {
        return {std::nullopt, "The model " + size + " is not downloaded."};
    }
    // Loading comes before the clock starts, so its time is not counted. load_model() reports
    // nothing itself, hence the check after it.
    transcriber.load_model();
    if (!transcriber.is_loaded() || transcriber.current_model_size() != size) {
        return {std::nullopt, "The model " + size + " could not be loaded; the log says why."};
    }
    const std::vector<float> clip = speed_benchmark_clip();
    const auto start = std::chrono::steady_clock::now();
    const TranscriptionResult result = transcriber.transcribe(clip, /*is_file=*/true);
    const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - start;
    if (!result.ok()) {
        return {std::nullopt, result.failed() ? result.reason : "The measurement was stopped."};
    }
    // For example, 0.75 s of work on the 3 s clip gives 0.25.
    return {taken.count() / kSpeedClipSeconds, {}};
}

}  // namespace parlomi
