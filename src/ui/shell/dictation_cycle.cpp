/*
 * Carries each recording from the audio engine through transcription, correction and injection,
 * while keeping a status word and a count of unfinished jobs. toggle and stop go by the engine's
 * own recording state, stop_and_transcribe hands the samples to the worker, and run_job does the
 * slow steps there. finish_job then settles the state back on the cycle's thread. status_ and
 * pending_jobs_ are changed on that thread alone and so need no lock. A new recording may start
 * while earlier ones are still being transcribed.
 */
#include "dictation_cycle.h"

#include "logging.h"
#include "shell_settings.h"

#include <exception>

namespace parlomi {

namespace {

// Searching backwards from position 0 tests just the start of the text: "Error: no model" is a
// failure, while a dictated "An Error: here" is ordinary text.
bool is_error_text(const std::string& text) {
    return text.rfind("Error: ", 0) == 0;
}

}  // namespace

DictationCycle::DictationCycle(ConfigManager& config, CycleParts parts, QObject* parent)
    : QObject(parent), config_(config), parts_(std::move(parts)) {
    parts_.audio->set_visualizer_callback(
        [this](double level) { post([this, level] { emit level_changed(level); }); });
    // The stop is queued, since the recording must be ended on the cycle's thread. If it arrives
    // when nothing records any more, stop() does nothing.
    parts_.audio->set_silence_callback([this] {
        log_info("Silence detected, stopping recording...");
        post([this] { stop(); });
    });
}

DictationCycle::~DictationCycle() {
    // The worker ends first because a running job still uses parts_ and config_.
    jobs_.shut_down();
    if (parts_.audio->recording()) {
        parts_.audio->stop_recording();
    }
    parts_.audio->set_visualizer_callback(nullptr);
    parts_.audio->set_silence_callback(nullptr);
}

void DictationCycle::run_on_worker(std::function<void()> work) {
    jobs_.post(std::move(work));
}

void DictationCycle::toggle(const std::optional<std::string>& task) {
    if (parts_.audio->recording()) {
        stop_and_transcribe();
    } else {
        start_recording(task);
    }
}

void DictationCycle::stop() {
    if (parts_.audio->recording()) {
        stop_and_transcribe();
    }
}

void DictationCycle::start_recording(const std::optional<std::string>& task) {
    log_info("Starting Recording...");
    // Kept until the stop, when the job takes its own copy, so the next recording cannot change
    // the task of one already queued.
    recording_task_ = task;
    set_status(QStringLiteral("Recording"));
    parts_.audio->start_recording();
    if (!parts_.audio->recording()) {
        // The audio engine has logged why; nothing is recording.
        set_status(QStringLiteral("Error"));
        return;
    }
    emit recording_changed(true);
}

void DictationCycle::stop_and_transcribe() {
    log_info("Stopping and Transcribing...");
    set_status(QStringLiteral("Thinking"));
    std::vector<float> samples = parts_.audio->stop_recording();
    emit recording_changed(false);
    // Only the step from 0 to 1 announces processing: two quick stops count 1, 2 and emit it once.
    // finish_job emits the opposite when the count is back at 0.
    if (++pending_jobs_ == 1) {
        emit processing_changed(true);
    }
    jobs_.post(
        [this, samples = std::move(samples), task = recording_task_] { run_job(samples, task); });
}

void DictationCycle::run_job(const std::vector<float>& samples,
                             const std::optional<std::string>& task) {
    bool failed = false;
    try {
        if (shell_settings::flag(config_.get("save_recordings")) && parts_.save_recording &&
            !samples.empty()) {
            // Saving has its own handler so that a failed copy does not cost the user the
            // transcription.
            try {
                log_info("Recording saved to {}", parts_.save_recording(samples));
            } catch (const std::exception& e) {
                log_error("Could not save the recording: {}", e.what());
            }
        }
        std::string text = parts_.transcribe(samples, false, task);
        failed = is_error_text(text);
        if (!failed && !text.empty() && shell_settings::flag(config_.get("llm_enabled")) &&
            parts_.correct) {
            text = parts_.correct(text, shell_settings::text(config_.get("llm_mode"), "Grammar"));
        }
        if (!text.empty()) {
            parts_.inject(text,
                          shell_settings::text(config_.get("input_method"), "Clipboard Paste"),
                          shell_settings::whole_number(config_.get("typing_speed"), 100));
            const QString delivered = QString::fromStdString(text);
            post([this, delivered] { emit text_delivered(delivered); });
        }
    } catch (const std::exception& e) {
        log_error("Transcription error: {}", e.what());
        failed = true;
    } catch (...) {
        log_error("Transcription error: {}", "unknown error");
        failed = true;
    }
    // Reached after success and after either handler, so each increment in stop_and_transcribe
    // gets its decrement.
    post([this, failed] { finish_job(failed); });
}

void DictationCycle::finish_job(bool failed) {
    --pending_jobs_;
    // While another recording runs, or another job waits, the status stays what it is; the
    // outcome of the last job shows once everything is done.
    if (!parts_.audio->recording() && pending_jobs_ == 0) {
        set_status(failed ? QStringLiteral("Error") : QStringLiteral("Ready"));
    }
    // Tested apart from the status: when the last job ends during a new recording, processing ends
    // but the word stays "Recording".
    if (pending_jobs_ == 0) {
        emit processing_changed(false);
    }
}

void DictationCycle::set_status(const QString& status) {
    status_ = status;
    emit status_changed(status);
}

}  // namespace parlomi
