#pragma once
// Turns one recording into text with a local Whisper model.
//
// The model named by the settings (model_size, compute_device, compute_type) is loaded on first
// use and kept between recordings; it is reloaded only when one of the three changes. When the
// GPU cannot start, compute_device is switched to "cpu" and a CPU model is loaded at once. When
// the hub cache's copy (our own download) turns out to be corrupt, it is deleted so that the
// next load fetches a fresh copy; a model folder that the user placed (faster-whisper-<size>) is
// never deleted: the error names the file that failed. transcribe() never throws: it returns the text or the reason there is none.
//
// Every call reads the settings afresh. One lock per instance: load_model, transcribe (with the
// load and unload it runs itself) and unload_model each run entirely under it.

#include "config_manager.h"
#include "speech_model.h"
#include "transcription_result.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace parlomi {

class WhisperTranscriber {
  public:
    // Uses the process's settings store and models folder; loads nothing.
    WhisperTranscriber();
    // Uses `config`, the given models folder and `loader` (tests and tools).
    WhisperTranscriber(ConfigManager& config, std::filesystem::path models_folder,
                       SpeechModelLoader loader = load_whisper_model);

    WhisperTranscriber(const WhisperTranscriber&) = delete;
    WhisperTranscriber& operator=(const WhisperTranscriber&) = delete;

    // Makes the loaded model match the settings. Never throws; see is_loaded() afterwards.
    void load_model();
    // load_model() when the model the settings name is on disk; otherwise nothing (it is
    // fetched by the next transcription or a download). Returns whether it loaded.
    bool load_model_if_downloaded();

    // Mono 32-bit float samples at 16 kHz (also for audio decoded from a file the user picked,
    // with `is_file` set). `task`, when given and not empty, overrides the setting for this
    // call. Returns the transcript (possibly empty) or the reason of the failure.
    // `cancel`, when given, may be raised from any thread: the transcription then stops within
    // the engine's current step and a cancelled result is returned (the model stays loaded).
    TranscriptionResult transcribe(const std::vector<float>& audio_data, bool is_file = false,
                                   const std::optional<std::string>& task = std::nullopt,
                                   std::shared_ptr<const std::atomic<bool>> cancel = nullptr);

    // A short silent pass through the loaded model with the current decoding settings, so that
    // the first dictation after a load is as fast as later ones (the engine's first pass
    // allocates and touches its buffers and starts its threads). The pass is kept small (one
    // second of audio, a few tokens) and stops early when yield_warm_up() is called or a
    // transcription is asked for. Call it off the UI thread.
    // Returns false when no model is loaded (it loads none), the pass failed or it stopped.
    bool warm_up();
    // Stops a running warm_up() at the engine's next step; nothing when none runs. Any thread.
    void yield_warm_up();

    // True when `size` is downloaded in either model folder layout. Loads nothing, takes no
    // lock.
    bool model_exists(const std::string& size) const;

    // Releases the model.
    void unload_model();

    bool is_loaded() const;
    std::optional<std::string> current_model_size() const;
    std::optional<std::string> current_compute_device() const;
    std::optional<std::string> current_compute_type() const;
    // Where the loaded model runs ("cpu" or the GPU's name); empty when none is loaded.
    std::string current_device_label() const;

  private:
    void load_model_locked();
    TranscribeOptions options_from_settings(bool is_file, const std::optional<std::string>& task,
                                            bool log_dispatch);
    void unload_model_locked();
    std::unique_ptr<SpeechModel> build(const std::string& source, const std::string& device,
                                       const std::string& compute_type, bool local_files_only);
    void fail_load(const std::string& size, const std::string& error, bool may_be_corrupt);
    void delete_corrupt_model(const std::string& size, const std::string& error);
    std::filesystem::path models_folder() const;

    ConfigManager& config_;
    std::filesystem::path models_folder_;  // empty: the process's models folder
    SpeechModelLoader loader_;

    mutable std::mutex mutex_;
    std::mutex warm_up_mutex_;  // guards warm_up_stop_ only (warm_up holds mutex_ throughout)
    std::shared_ptr<std::atomic<bool>> warm_up_stop_;
    std::unique_ptr<SpeechModel> model_;
    std::optional<std::string> current_model_size_;
    std::optional<std::string> current_compute_device_;
    std::optional<std::string> current_compute_type_;
};

}  // namespace parlomi
