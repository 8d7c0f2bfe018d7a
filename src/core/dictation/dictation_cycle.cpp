#include "dictation_cycle.h"

#include "logging.h"
#include "status_words.h"

namespace parlomi {

DictationCycle::DictationCycle(ConfigManager& config, DictationParts parts, QObject* parent)
    : QObject(parent),
      config_(config),
      parts_(std::move(parts)),
      status_(QString::fromLatin1(status_word::kReady)) {
    qRegisterMetaType<DictationOutcome>();
    parts_.audio->set_visualizer_callback([this](double level) {
        if (!parts_.levels_wanted || parts_.levels_wanted()) {
            post([this, level] { emit level_changed(level); });
        }
    });
    parts_.audio->set_silence_callback([this] {
        log_info("Silence detected, stopping recording...");
        post([this] { stop(); });
    });
}

DictationCycle::~DictationCycle() {
    abandoned_ = true;
    *cancel_ = true;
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

void DictationCycle::abandon() {
    abandoned_ = true;
    *cancel_ = true;
    if (parts_.audio->recording()) {
        parts_.audio->stop_recording();
    }
}

void DictationCycle::toggle(const std::optional<std::string>& task) {
    if (parts_.audio->recording()) {
        stop();
    } else {
        start(task);
    }
}

void DictationCycle::start(const std::optional<std::string>& task) {
    if (abandoned_ || parts_.audio->recording()) {
        return;
    }
    log_info("Starting Recording...");
    recording_task_ = task;
    parts_.audio->start_recording();
    if (!parts_.audio->recording()) {
        // The audio engine has logged why.
        set_status(status_word::kError, QString::fromLatin1(kMicrophoneFailedReason));
        return;
    }
    set_status(status_word::kRecording);
}

void DictationCycle::stop() {
    if (!parts_.audio->recording()) {
        return;
    }
    log_info("Stopping and Transcribing...");
    std::vector<float> samples = parts_.audio->stop_recording();
    ++pending_jobs_;
    set_status(status_word::kThinking);
    jobs_.post(
        [this, samples = std::move(samples), task = recording_task_] { run_job(samples, task); });
}

void DictationCycle::run_job(const std::vector<float>& samples,
                             const std::optional<std::string>& task) {
    if (abandoned_) {
        return;
    }
    DictationOutcome outcome = run_dictation_job(config_, parts_.steps, samples, task, cancel_);
    if (!abandoned_) {
        post([this, outcome = std::move(outcome)] { finish_job(outcome); });
    }
}

void DictationCycle::finish_job(const DictationOutcome& outcome) {
    --pending_jobs_;
    if (outcome.failed()) {
        last_failure_ = outcome;
    }
    emit dictation_finished(outcome);
    if (pending_jobs_ > 0) {
        return;  // "Thinking" (or "Recording") and the processing flag stay as they are
    }
    if (parts_.audio->recording()) {
        emit state_changed();  // the processing flag turned off; "Recording" stays
        return;
    }
    // Everything is done: the outcome of the jobs since the last idle moment shows.
    if (last_failure_) {
        const QString reason = QString::fromStdString(last_failure_->reason);
        last_failure_.reset();
        set_status(status_word::kError, reason);
    } else {
        set_status(status_word::kReady);
    }
}

void DictationCycle::set_status(const char* status, const QString& reason) {
    status_ = QString::fromLatin1(status);
    reason_ = reason;
    emit state_changed();
}

}  // namespace parlomi
