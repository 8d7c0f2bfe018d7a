#pragma once
// Runs a Whisper model stored in CTranslate2's format (a folder with model.bin, config.json and
// a vocabulary) on the whisper engine. Loading converts the folder into the engine's model
// stream in memory; nothing is written to disk.
//
// Error texts are what callers key on: device failures contain "device", a missing or broken
// vocabulary contains "vocabulary", a missing or broken config contains "config.json".

#include "model_resolver.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct whisper_context;

namespace parlomi {

class RecognizerError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A transcription stopped early because its cancel flag was raised.
class TranscriptionCancelled : public RecognizerError {
  public:
    TranscriptionCancelled() : RecognizerError("transcription cancelled") {}
};

// The engine's limit on beams and on candidates: larger beam_size and best_of are cut to it.
inline constexpr int kMaxDecoders = 8;

struct TranscribeOptions {
    int beam_size = 5;
    int best_of = 5;  // candidates drawn when decoding falls back to sampling
    bool vad_filter = false;
    int vad_min_silence_ms = 500;
    std::string task = "transcribe";  // or "translate"
    bool condition_on_previous_text = true;
    bool without_timestamps = true;
    std::optional<std::string> initial_prompt;
    std::optional<std::string> language;  // absent: detected (multilingual models)
    // > 0: no n-gram of this many tokens is decoded twice within a window.
    int no_repeat_ngram_size = 0;
    // Benchmarks only: stop every window after this many decoded tokens (0 = no limit).
    int max_tokens_per_window = 0;
    // Compute threads of the engine; 0 = the process's CPU budget (one per core it may use, up to
    // where more stop helping).
    int threads = 0;
    // When set and raised (from any thread), the transcription stops at the engine's next
    // check and throws TranscriptionCancelled.
    std::shared_ptr<const std::atomic<bool>> cancel;
    // Called on the transcribing thread before each encoder pass (progress; tests).
    std::function<void()> on_encoder_pass;
};

// Where the time of the last transcription went (milliseconds).
struct TranscriptionTimings {
    double voice_filter_ms = 0;  // finding the speech (vad_filter)
    double features_ms = 0;      // log-mel features
    double encoder_ms = 0;       // every encoder pass, the language detection's included
    double decoder_ms = 0;       // prompts, decoding steps and token choice
    double total_ms = 0;         // the whole call
    int encoder_passes = 0;      // the engine's own count: one per 30 s window of audio
    // The engine's own count of tokens it took in as whole prompts (runs of 16 or more: an
    // initial prompt, or earlier windows' text, before a window's start tokens).
    int long_prompt_tokens = 0;
    int threads = 0;  // compute threads of the call
};

struct Segment {
    std::string text;
    double start = 0.0;  // seconds
    double end = 0.0;
};

struct ModelInfo {
    int n_vocab = 0, n_state = 0, n_audio_layer = 0, n_text_layer = 0, n_mels = 0;
    bool multilingual = false;
    std::string weight_type;    // "q8_0", "f16", ...
    std::string device;         // "cpu" or the GPU's name
    std::string backend;        // "CPU", "CUDA" or "Vulkan"
    std::string device_reason;  // why the model runs there, for the log
};

class WhisperRecognizer {
  public:
    // `source` is a model folder or a size name ("small", "large-v3"); a size name goes through
    // the registered ModelResolver. Throws RecognizerError.
    static std::unique_ptr<WhisperRecognizer> load(const std::string& source,
                                                   const std::string& device,
                                                   const std::string& compute_type,
                                                   const std::filesystem::path& download_root,
                                                   bool local_files_only);
    // Loads a model folder.
    static std::unique_ptr<WhisperRecognizer> load_folder(const std::filesystem::path& folder,
                                                          const std::string& device,
                                                          const std::string& compute_type);
    ~WhisperRecognizer();
    WhisperRecognizer(const WhisperRecognizer&) = delete;
    WhisperRecognizer& operator=(const WhisperRecognizer&) = delete;

    // Mono float samples at 16 kHz. Segments in spoken order. Throws RecognizerError.
    // One transcription at a time per recognizer (calls are serialised).
    std::vector<Segment> transcribe(const std::vector<float>& samples,
                                    const TranscribeOptions& options);

    // A short pass over silence with `like`'s decoding choices, so that the engine's buffers,
    // threads and weight layouts are ready before the first real transcription: one second of
    // audio, a few tokens, the encoder over its whole window. `like.cancel` stops it (it then
    // throws TranscriptionCancelled).
    void warm_up(const TranscribeOptions& like);

    // Of the last transcribe() call that reached the engine.
    TranscriptionTimings last_timings() const;
    // The language code the last transcribe() call decoded in: the one given, or the one the
    // engine detected. Empty when the call did not reach the engine (no speech in the audio).
    const std::string& last_language() const { return last_language_; }

    const ModelInfo& info() const { return info_; }
    whisper_context* engine_context() { return ctx_; }

    struct Impl;

  private:
    WhisperRecognizer() = default;

    whisper_context* ctx_ = nullptr;
    ModelInfo info_;
    std::unique_ptr<Impl> impl_;
    mutable std::mutex mutex_;
    TranscriptionTimings timings_;
    std::string last_language_;
};

}  // namespace parlomi
