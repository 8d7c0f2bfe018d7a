#pragma once
// One recording's way from samples to text in the focused window, run on the dictation worker:
// keep a copy when asked, transcribe, correct when the language model is on, deliver. A failed
// transcription delivers nothing and never reaches the language model.

#include "config_manager.h"
#include "transcription_result.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace parlomi {

// Raised (from any thread) to stop a transcription early.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// The pieces a job uses. Only `transcribe` and `deliver` are required.
struct DictationSteps {
    // 16 kHz mono samples to text. `task` overrides the setting for this recording ("translate"
    // from the translate hotkey). A raised `cancel` should stop it early (a cancelled result).
    // May throw: that counts as a failure.
    std::function<TranscriptionResult(const std::vector<float>& samples,
                                      const std::optional<std::string>& task,
                                      const CancelFlag& cancel)>
        transcribe;
    // The corrected text (the input itself when anything fails). Used when llm_enabled is on.
    std::function<std::string(const std::string& text, const std::string& mode)> correct;
    // Puts the text into the focused window. May throw: that counts as a failure.
    std::function<void(const std::string& text)> deliver;
    // Keeps a copy of the recording (save_recordings); returns where. May throw (logged only).
    std::function<std::string(const std::vector<float>& samples)> save_recording;
};

struct DictationOutcome {
    enum class Kind {
        Delivered,  // text reached the focused window
        NoSpeech,   // the transcript was empty: nothing to deliver
        Failed,     // transcription or delivery failed; `reason` says why
        Cancelled,  // the transcription was stopped before it finished
    };
    Kind kind = Kind::NoSpeech;
    std::string text;        // what was delivered (for a failed delivery: what was not)
    std::string reason;      // why it failed
    std::string transcript;  // the recognizer's text before any correction
    std::optional<std::string> recording_file;  // where the kept copy went
    double audio_seconds = 0.0;
    // What the recording was transcribed with: the model size, the language (the one decoded,
    // given or detected; the setting when the transcription did not say) and the task.
    std::string model;
    std::string language;
    std::string task;

    bool failed() const { return kind == Kind::Failed; }
    bool corrected() const { return kind == Kind::Delivered && text != transcript; }
};

// Runs the steps for one recording. `cancel` is handed to the transcription (may be null).
// Never throws.
DictationOutcome run_dictation_job(const ConfigManager& config, const DictationSteps& steps,
                                   const std::vector<float>& samples,
                                   const std::optional<std::string>& task,
                                   const CancelFlag& cancel = nullptr);

}  // namespace parlomi
