/*
 * Runs dictations from the start of a recording to the delivered text, keeping the state on the
 * cycle's thread and the transcribing on a worker. stop() takes the samples, queues a job and
 * counts it as pending; run_job() does the work and posts finish_job() back, which picks the
 * status to show once everything is idle. Audio callbacks reach the cycle through post(), so their
 * handlers check again whether a recording still runs. Each job has its own cancel flag, raised by
 * the user, by the time bound or on leaving. During a recording a timer looks for quiet in which
 * to transcribe ahead.
 */
#include "dictation_cycle.h"

#include "logging.h"
#include "setting_readers.h"
#include "settings_schema.h"
#include "status_words.h"

#include <algorithm>
#include <utility>

namespace parlomi {

DictationCycle::DictationCycle(ConfigManager& config, DictationParts parts, QObject* parent)
    : QObject(parent),
      config_(config),
      parts_(std::move(parts)),
      status_(QString::fromLatin1(status_word::kReady)) {
    // Lets an outcome travel through queued signal connections, which copy their arguments.
    qRegisterMetaType<DictationOutcome>();
    parts_.audio->set_visualizer_callback([this](double level) {
        if (!parts_.levels_wanted || parts_.levels_wanted()) {
            post([this, level] { emit level_changed(level); });
        }
    });
    // The check is made on the cycle's thread, because the recording may have been stopped by hand
    // between the callback and the posted call.
    parts_.audio->set_silence_callback([this] {
        post([this] {
            if (silence_stop_off_ || !parts_.audio->recording()) {
                return;
            }
            log_info("Silence detected, stopping recording...");
            stop();
        });
    });
    parts_.audio->set_input_lost_callback([this](const std::string&) {
        post([this] { on_input_lost(); });
    });
    // Filled in once here, so that later uses can call it without a null check.
    if (!parts_.transcription_bound) {
        parts_.transcription_bound = &DictationCycle::default_transcription_bound;
    }
    bound_timer_.setSingleShot(true);
    connect(&bound_timer_, &QTimer::timeout, this, [this] {
        if (job_running_) {
            log_error("The transcription ran longer than {:.0f} s for {:.1f} s of audio; "
                      "stopping it.",
                      parts_.transcription_bound(job_running_->audio_seconds),
                      job_running_->audio_seconds);
            // Set before the cancel flag, so that a job ending because of that flag finds the
            // reason already there.
            job_running_->timed_out = true;
            *job_running_->cancel = true;
        }
    });
    early_timer_.setInterval(kEarlyStartPollMs);
    connect(&early_timer_, &QTimer::timeout, this, &DictationCycle::consider_early_start);
}

// The flags are raised before the queue shuts down, so a running transcription can end early
// instead of being waited for in full. The callbacks capture this and are cleared before the
// members go.
DictationCycle::~DictationCycle() {
    abandoned_ = true;
    *cancel_ = true;
    cancel_jobs();
    drop_early_start();
    jobs_.shut_down();
    if (parts_.audio->recording()) {
        parts_.audio->stop_recording();
    }
    parts_.audio->set_visualizer_callback(nullptr);
    parts_.audio->set_silence_callback(nullptr);
    parts_.audio->set_input_lost_callback(nullptr);
}

void DictationCycle::run_on_worker(std::function<void()> work) {
    jobs_.post(std::move(work));
}

// Does what the destructor does to jobs and recording, but without shutting the queue down, which
// could wait for the worker. With abandoned_ set, run_job() posts no further outcome and start()
// refuses new recordings.
void DictationCycle::abandon() {
    abandoned_ = true;
    *cancel_ = true;
    cancel_jobs();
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
    // Read once per recording, so changing the mode halfway does not alter how this one ends.
    silence_stop_off_ = read_text(config_, setting::kRecordingMode) == "hold";
    if (parts_.before_recording) {
        parts_.before_recording();
    }
    parts_.audio->start_recording();
    // Success is read from the engine's state, not from a return value. The early-start timer runs
    // only once this has passed.
    if (!parts_.audio->recording()) {
        // The audio engine has logged why.
        set_status(status_word::kError, QString::fromLatin1(kMicrophoneFailedReason));
        emit problem(QString::fromLatin1(kMicrophoneFailedReason));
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
    // Moved out, so that the next recording begins without an early start of its own.
    std::shared_ptr<EarlyStart> early = std::move(early_);
    // Equal counts mean no sound was heard since the snapshot, so its transcription covers all
    // there is to hear.
    if (early && parts_.audio->sound_blocks() != early->sound_blocks) {
        *early->cancel = true;  // sound came after it: the whole recording is transcribed
        early.reset();
    }
    auto job = std::make_shared<JobControl>();
    // Samples are counted over all channels: 96000 samples at 48000 Hz in 2 channels make 1
    // second. The lower limit of 1 keeps a channel count of 0 from dividing by zero.
    job->audio_seconds = static_cast<double>(samples.size()) / parts_.audio->sample_rate() /
                         std::max(1, parts_.audio->channels());
    job->input_lost = input_lost_;
    input_lost_ = false;
    // Registered before the job is posted, so that cancel() can reach a job that is still waiting
    // for the worker.
    jobs_pending_.push_back(job);
    ++pending_jobs_;
    set_status(status_word::kThinking,
               job->input_lost ? QString::fromLatin1(kInputLostLine) : QString());
    jobs_.post([this, samples = std::move(samples), task = recording_task_, early, job] {
        run_job(samples, task, early, job);
    });
}

void DictationCycle::on_input_lost() {
    if (abandoned_ || !parts_.audio->recording()) {
        return;
    }
    log_warning("The microphone went away; stopping the recording and transcribing what was "
                "recorded.");
    emit problem(QString::fromLatin1(kInputLostLine));
    // Must be set before stop(), which moves it into the job and clears it. The gesture is reset
    // because the press that began this recording no longer has one to end.
    input_lost_ = true;
    gesture_ = HotkeyGesture();
    stop();
}

// Starts the time bound when the worker takes the job, so waiting behind other jobs does not
// count. By default 10 seconds of audio get 20 + 3 * 10 = 50 seconds. The cap of 24 hours,
// 86400000 ms, keeps the value within an int.
void DictationCycle::on_job_started(const std::shared_ptr<JobControl>& job) {
    job_running_ = job;
    const double bound = parts_.transcription_bound(job->audio_seconds);
    bound_timer_.start(static_cast<int>(std::min(bound, 24.0 * 3600.0) * 1000.0));
}

// Only raises the flags. The jobs still pass through run_job() and finish_job(), which bring the
// pending count back down.
void DictationCycle::cancel_jobs() {
    for (const auto& job : jobs_pending_) {
        *job->cancel = true;
    }
}

// The reason is remembered even while busy, and finish_job() shows it once idle. An empty reason
// clears it, but the status returns to "Ready" only if the error on display is the one reported
// before.
void DictationCycle::report_problem(const QString& reason) {
    const QString earlier = std::exchange(standing_problem_, reason);
    if (parts_.audio->recording() || pending_jobs_ > 0) {
        return;  // shown once idle
    }
    if (!reason.isEmpty()) {
        set_status(status_word::kError, reason);
    } else if (!earlier.isEmpty() && status_ == QLatin1String(status_word::kError) &&
               reason_ == earlier) {
        set_status(status_word::kReady);  // only the report's own error goes
    }
}

// A running recording takes precedence: it is thrown away while jobs from earlier stops carry on.
// Only without a recording are the pending jobs cancelled.
void DictationCycle::cancel() {
    if (!parts_.audio->recording()) {
        if (pending_jobs_ > 0) {
            log_info("Transcription cancelled by the user.");
            cancel_jobs();
        }
        return;
    }
    log_info("Recording cancelled.");
    early_timer_.stop();
    drop_early_start();
    parts_.audio->stop_recording();
    input_lost_ = false;
    gesture_ = HotkeyGesture();
    if (pending_jobs_ > 0) {
        set_status(status_word::kThinking);
    } else {
        set_status(status_word::kReady, QString::fromLatin1(kCancelledLine));
    }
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
    // Read before release(), since the message below is about the state in which the key went up.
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

// Called by the timer every 50 ms while recording. It keeps at most one early start: while no new
// sound comes, that one stands; when sound returns it is dropped, and a later tick may begin
// another.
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
    // With a silence_duration of 2 seconds the limit is 0.3; with 0.4 it is 0.2, so the early
    // start still comes before the auto-stop.
    const double quiet = std::min(kEarlyStartQuietSeconds,
                                  read_real(config_, setting::kSilenceDuration) / 2.0);
    if (parts_.audio->quiet_seconds() < quiet) {
        return;
    }
    auto early = std::make_shared<EarlyStart>();
    early->samples = parts_.audio->recording_so_far();
    early->task = recording_task_;
    // This count was read before the samples were copied. Sound counted in between makes the
    // numbers differ later, so the snapshot is discarded rather than taken as complete.
    early->sound_blocks = sound;
    if (early->samples.empty()) {
        return;
    }
    early_ = early;
    jobs_.post([this, early] {
        // The early start may have been dropped while it waited in the queue.
        if (*early->cancel || abandoned_) {
            return;
        }
        try {
            early->result = parts_.steps.transcribe(early->samples, early->task, early->cancel);
        } catch (const std::exception& e) {
            // A failure here is not reported: run_job() uses only a result that is ok() and
            // otherwise transcribes the full recording.
            early->result = TranscriptionResult::failure(e.what());
        }
    });
}

// The worker's closure holds its own reference, so the samples and the flag outlive this reset for
// as long as it uses them.
void DictationCycle::drop_early_start() {
    if (early_) {
        *early_->cancel = true;
        early_.reset();
    }
}

// Runs on the worker. An early start was queued before this job on the same worker, so its result
// is complete by now and needs no lock.
void DictationCycle::run_job(const std::vector<float>& samples,
                             const std::optional<std::string>& task,
                             const std::shared_ptr<EarlyStart>& early,
                             const std::shared_ptr<JobControl>& job) {
    if (abandoned_) {
        return;
    }
    post([this, job] { on_job_started(job); });
    // The job's own flag: the user's cancel, the time bound, and the process leaving.
    const CancelFlag& cancel = job->cancel;
    if (*cancel_) {
        *cancel = true;
    }
    DictationOutcome outcome;
    if (early && early->result && early->result->ok()) {
        // The recording ended in the quiet that started the early transcription: its result is
        // this dictation's, for the audio it was made from.
        log_info("Using the transcription started before the stop.");
        // Only the transcribe step is replaced, by one that returns the finished result; the other
        // steps run as for any job.
        DictationSteps steps = parts_.steps;
        steps.transcribe = [result = *early->result](const std::vector<float>&,
                                                     const std::optional<std::string>&,
                                                     const CancelFlag&) { return result; };
        outcome = run_dictation_job(config_, steps, early->samples, task, cancel);
    } else {
        outcome = run_dictation_job(config_, parts_.steps, samples, task, cancel);
    }
    // Only a cancelled outcome is turned into a failure: a job that completed just as the bound
    // expired keeps its result.
    if (job->timed_out && outcome.kind == DictationOutcome::Kind::Cancelled) {
        outcome.kind = DictationOutcome::Kind::Failed;
        outcome.reason = fmt::format(
            "The transcription took longer than {:.0f} s for {:.1f} s of audio and was stopped.",
            parts_.transcription_bound(job->audio_seconds), job->audio_seconds);
    }
    if (!abandoned_) {
        post([this, outcome = std::move(outcome)] { finish_job(outcome); });
    }
}

// Jobs finish in the order of the stops, so the front entry is the one this outcome belongs to.
void DictationCycle::finish_job(const DictationOutcome& outcome) {
    --pending_jobs_;
    bool input_lost = false;
    if (!jobs_pending_.empty()) {
        input_lost = jobs_pending_.front()->input_lost;
        if (jobs_pending_.front() == job_running_) {
            bound_timer_.stop();
            job_running_.reset();
        }
        jobs_pending_.erase(jobs_pending_.begin());
    }
    if (outcome.failed()) {
        last_failure_ = outcome;
    } else if (input_lost) {
        last_line_ = QString::fromLatin1(kInputLostReason);
        // The changed copy only feeds the status line; dictation_finished still carries the
        // original outcome, with whatever was transcribed.
        DictationOutcome lost = outcome;
        lost.kind = DictationOutcome::Kind::Failed;
        lost.reason = kInputLostReason;
        last_failure_ = lost;
    } else if (outcome.kind == DictationOutcome::Kind::NoSpeech) {
        last_line_ = QString::fromLatin1(kNoSpeechLine);
    } else if (outcome.kind == DictationOutcome::Kind::Cancelled) {
        last_line_ = QString::fromLatin1(kCancelledLine);
    } else {
        last_line_.clear();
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
    const QString line = std::exchange(last_line_, QString());
    // A failure outranks the rest: if the first of two queued jobs fails and the second succeeds,
    // "Error" is still shown. A standing problem comes next and is not cleared here, so it returns
    // at each idle moment until report_problem() withdraws it.
    if (last_failure_) {
        const QString reason = QString::fromStdString(last_failure_->reason);
        last_failure_.reset();
        set_status(status_word::kError, reason);
    } else if (!standing_problem_.isEmpty()) {
        set_status(status_word::kError, standing_problem_);
    } else {
        set_status(status_word::kReady, line);
    }
}

// Signals even when the status word is unchanged, because the reason or the recording and
// processing flags may have changed.
void DictationCycle::set_status(const char* status, const QString& reason) {
    status_ = QString::fromLatin1(status);
    reason_ = reason;
    emit state_changed();
}

}  // namespace parlomi
