#include "dictation_cycle.h"

#include "logging.h"
#include "setting_readers.h"
#include "settings_schema.h"
#include "status_words.h"

#include <algorithm>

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
        post([this] {
            if (silence_stop_off_ || !parts_.audio->recording()) {
                return;
            }
            log_info("Silence detected, stopping recording...");
            stop();
        });
    });
    early_timer_.setInterval(kEarlyStartPollMs);
    connect(&early_timer_, &QTimer::timeout, this, &DictationCycle::consider_early_start);
}

DictationCycle::~DictationCycle() {
    abandoned_ = true;
    *cancel_ = true;
    drop_early_start();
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
    drop_early_start();
    early_timer_.stop();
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
    silence_stop_off_ = read_text(config_, setting::kRecordingMode) == "hold";
    if (parts_.before_recording) {
        parts_.before_recording();
    }
    parts_.audio->start_recording();
    if (!parts_.audio->recording()) {
        // The audio engine has logged why.
        set_status(status_word::kError, QString::fromLatin1(kMicrophoneFailedReason));
        return;
    }
    set_status(status_word::kRecording);
    early_timer_.start();
}

void DictationCycle::stop() {
    if (!parts_.audio->recording()) {
        return;
    }
    log_info("Stopping and Transcribing...");
    early_timer_.stop();
    std::vector<float> samples = parts_.audio->stop_recording();
    std::shared_ptr<EarlyStart> early = std::move(early_);
    if (early && parts_.audio->sound_blocks() != early->sound_blocks) {
        *early->cancel = true;  // sound came after it: the whole recording is transcribed
        early.reset();
    }
    ++pending_jobs_;
    set_status(status_word::kThinking);
    jobs_.post([this, samples = std::move(samples), task = recording_task_, early] {
        run_job(samples, task, early);
    });
}

void DictationCycle::cancel() {
    if (!parts_.audio->recording()) {
        return;
    }
    log_info("Recording cancelled.");
    early_timer_.stop();
    drop_early_start();
    parts_.audio->stop_recording();
    gesture_ = HotkeyGesture();
    set_status(pending_jobs_ > 0 ? status_word::kThinking : status_word::kReady);
}

void DictationCycle::hotkey_pressed(const std::optional<std::string>& task) {
    if (abandoned_) {
        return;
    }
    const bool hold = read_text(config_, setting::kRecordingMode) == "hold";
    switch (gesture_.press(hold, parts_.audio->recording(), HotkeyGesture::Clock::now())) {
        case HotkeyGesture::Action::Start:
            start(task);
            break;
        case HotkeyGesture::Action::Stop:
            stop();
            break;
        case HotkeyGesture::Action::None:
            break;
    }
}

void DictationCycle::hotkey_released() {
    const bool was_holding = gesture_.holding();
    switch (gesture_.release(parts_.audio->recording(), HotkeyGesture::Clock::now())) {
        case HotkeyGesture::Action::Stop:
            log_info("Hotkey released, stopping recording...");
            stop();
            break;
        case HotkeyGesture::Action::Start:
        case HotkeyGesture::Action::None:
            if (was_holding && parts_.audio->recording()) {
                log_info("Short press: recording until the next press.");
            }
            break;
    }
}

void DictationCycle::consider_early_start() {
    if (!parts_.audio->recording() || abandoned_) {
        return;
    }
    const std::uint64_t sound = parts_.audio->sound_blocks();
    if (early_) {
        if (early_->sound_blocks != sound) {
            drop_early_start();  // sound came back
        }
        return;
    }
    // Nobody spoke yet, or the worker is busy (an earlier job, a model load): nothing to win.
    if (sound == 0 || jobs_.busy()) {
        return;
    }
    // With the model released after each use, every early start would load it (and release
    // it) once more for each pause, and again for the transcription at the stop.
    if (read_flag(config_, setting::kUnloadModelsAfterUse)) {
        return;
    }
    const double quiet = std::min(kEarlyStartQuietSeconds,
                                  read_real(config_, setting::kSilenceDuration) / 2.0);
    if (parts_.audio->quiet_seconds() < quiet) {
        return;
    }
    auto early = std::make_shared<EarlyStart>();
    early->samples = parts_.audio->recording_so_far();
    early->task = recording_task_;
    early->sound_blocks = sound;
    if (early->samples.empty()) {
        return;
    }
    early_ = early;
    jobs_.post([this, early] {
        if (*early->cancel || abandoned_) {
            return;
        }
        try {
            early->result = parts_.steps.transcribe(early->samples, early->task, early->cancel);
        } catch (const std::exception& e) {
            early->result = TranscriptionResult::failure(e.what());
        }
    });
}

void DictationCycle::drop_early_start() {
    if (early_) {
        *early_->cancel = true;
        early_.reset();
    }
}

void DictationCycle::run_job(const std::vector<float>& samples,
                             const std::optional<std::string>& task,
                             const std::shared_ptr<EarlyStart>& early) {
    if (abandoned_) {
        return;
    }
    DictationOutcome outcome;
    if (early && early->result && early->result->ok()) {
        // The recording ended in the quiet that started the early transcription: its result is
        // this dictation's, for the audio it was made from.
        log_info("Using the transcription started before the stop.");
        DictationSteps steps = parts_.steps;
        steps.transcribe = [result = *early->result](const std::vector<float>&,
                                                     const std::optional<std::string>&,
                                                     const CancelFlag&) { return result; };
        outcome = run_dictation_job(config_, steps, early->samples, task, cancel_);
    } else {
        outcome = run_dictation_job(config_, parts_.steps, samples, task, cancel_);
    }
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
