/*
 * Carries one recording through the supplied steps and gathers the results in a single
 * DictationOutcome that fills up as the stages succeed. An early return therefore still hands back
 * whatever is known by then, such as the duration, the model or a transcript. The copy is kept
 * before transcription starts, so a recording can outlive a transcription that fails.
 */
#include "dictation_job.h"

#include "text_rules.h"

#include "logging.h"
#include "setting_readers.h"
#include "settings_schema.h"

#include <exception>

namespace parlomi {

namespace {

// Samples per second: 48000 samples give 3.0 seconds of audio.
constexpr double kSampleRate = 16000.0;

void keep_copy(const ConfigManager& config, const DictationSteps& steps,
               const std::vector<float>& samples, DictationOutcome& outcome) {
    if (!steps.save_recording || samples.empty() || !read_flag(config, setting::kSaveRecordings)) {
        return;
    }
    // Caught here rather than in the job's own handler, so that a failed save leaves
    // recording_file unset and the transcription still goes ahead.
    try {
        outcome.recording_file = steps.save_recording(samples);
        log_info("Recording saved to {}", *outcome.recording_file);
    } catch (const std::exception& e) {
        log_error("Could not save the recording: {}", e.what());
    }
}

// Changes only the kind and the reason; after a failed delivery the text and transcript already
// stored go back to the caller.
DictationOutcome failure(DictationOutcome outcome, std::string reason) {
    outcome.kind = DictationOutcome::Kind::Failed;
    outcome.reason = std::move(reason);
    return outcome;
}

}  // namespace

DictationOutcome run_dictation_job(const ConfigManager& config, const DictationSteps& steps,
                                   const std::vector<float>& samples,
                                   const std::optional<std::string>& task,
                                   const CancelFlag& cancel) {
    DictationOutcome outcome;
    outcome.audio_seconds = static_cast<double>(samples.size()) / kSampleRate;
    outcome.model = read_text(config, setting::kModelSize);
    // Provisional: replaced below when the transcription names a language.
    outcome.language = read_text(config, setting::kLanguage);
    std::optional<std::string> invalid_task;
    outcome.task = choose_task(task, config.get(setting::kTask), invalid_task);
    try {
        keep_copy(config, steps, samples, outcome);

        const TranscriptionResult result = steps.transcribe(samples, task, cancel);
        if (result.was_cancelled()) {
            outcome.kind = DictationOutcome::Kind::Cancelled;
            return outcome;
        }
        if (result.failed()) {
            log_error("Transcription error: {}", result.reason);
            return failure(std::move(outcome), result.reason);
        }
        outcome.transcript = result.text;
        if (!result.language.empty()) {
            outcome.language = result.language;
        }
        if (result.text.empty()) {
            outcome.kind = DictationOutcome::Kind::NoSpeech;
            return outcome;
        }

        std::string text = result.text;
        if (steps.correct && read_flag(config, setting::kLlmEnabled)) {
            text = steps.correct(text, read_text(config, setting::kLlmMode));
        }
        text = apply_replacements(config, text);
        // Correction or replacements can empty a transcript that had words. That also counts as
        // NoSpeech, but the transcript field stays filled.
        if (text.empty()) {
            outcome.kind = DictationOutcome::Kind::NoSpeech;
            return outcome;
        }
        // The text stays with the outcome also when the delivery fails: nothing is lost.
        outcome.text = text;
        steps.deliver(text);
        // Set only once deliver has returned; if it throws, the handlers below turn the outcome
        // into Failed.
        outcome.kind = DictationOutcome::Kind::Delivered;
        return outcome;
    } catch (const std::exception& e) {
        log_error("Transcription error: {}", e.what());
        return failure(std::move(outcome), e.what());
    } catch (...) {
        log_error("Transcription error: {}", "unknown error");
        return failure(std::move(outcome), "unknown error");
    }
}

}  // namespace parlomi
