#pragma once
// Voice-activity filter: Silero VAD (v5, 16 kHz) run by the whisper engine, with the segment
// rules of faster-whisper's filter: speech probability threshold 0.5 (0.35 to end speech),
// pauses shorter than the minimum silence do not split speech, segments shorter than 250 ms are
// dropped, and each segment is padded by 400 ms (less where two segments are close).
// The model is built into the program (converted from the ONNX weights at build time).

#include <cstddef>
#include <vector>

struct whisper_vad_context;

namespace parlomi {

struct SpeechSpan {
    size_t begin = 0;  // sample index
    size_t end = 0;    // one past the last sample
};

class SpeechDetector {
  public:
    SpeechDetector();  // throws std::runtime_error when the engine rejects the model
    ~SpeechDetector();
    SpeechDetector(const SpeechDetector&) = delete;
    SpeechDetector& operator=(const SpeechDetector&) = delete;

    // Speech spans of 16 kHz mono samples, in order, not overlapping.
    std::vector<SpeechSpan> detect(const std::vector<float>& samples, int min_silence_ms);

  private:
    whisper_vad_context* ctx_ = nullptr;
};

}  // namespace parlomi
