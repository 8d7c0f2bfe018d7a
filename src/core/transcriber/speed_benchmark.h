#pragma once
// How fast a downloaded speech model runs on this computer: it transcribes a short clip made
// at run time (a few seconds of tones, no recording needed) and tells the processing time per
// second of audio, the real-time factor (0.25: four times faster than real time).

#include <optional>
#include <string>
#include <vector>

namespace parlomi {

class ConfigManager;
class WhisperTranscriber;

inline constexpr int kSpeedClipSampleRate = 16000;
inline constexpr double kSpeedClipSeconds = 3.0;

// kSpeedClipSeconds of mono audio at 16 kHz: three chords of tones rising and falling like
// syllables, at a speaking level (peaks below 0.5).
std::vector<float> speed_benchmark_clip();

struct SpeedMeasurement {
    std::optional<double> seconds_per_second;  // the real-time factor, when measured
    std::string error;                         // why not, otherwise
};

// Loads the model the settings name (it must be `size`, on disk) and times one transcription
// of the clip, the voice-activity filter off as for files. Run it off the UI thread.
SpeedMeasurement measure_speed(WhisperTranscriber& transcriber, const ConfigManager& config,
                               const std::string& size);

}  // namespace parlomi
