#pragma once
// The dictation cycle shared by the desktop application and the headless service: a toggle
// (a hotkey, a screen, a client) starts a recording, the next toggle or the silence auto-stop
// ends it, and one worker thread turns each recording into text and delivers it to the focused
// window (see dictation_job.h). Observers follow the status word, the recording and processing
// flags, the input level and each dictation's outcome through signals emitted on the cycle's
// thread.
//
// Status: "Recording" only once the microphone really records; a microphone that cannot be
// opened gives "Error" with the reason. Each stop gives "Thinking". When the last pending job
// ends and no recording runs, the status becomes "Ready", or "Error" with the reason when that
// job failed; while a recording runs, a finishing job leaves "Recording" alone.
//
// Beside the status word the cycle keeps one line that says what it is doing or what the last
// dictation came to (line()): why it is "Error", "No speech heard" for an empty result, that a
// recording or transcription was cancelled, that the microphone was lost mid-recording (the
// recording is then stopped and what was kept is transcribed). Problems the user may not see
// on screen (the microphone failing at the press or going away) are also announced through
// problem(), for a desktop notification.
//
// Cancel: cancel() throws the running recording away, or stops the running transcription
// (through its cancel flag, which the engine's abort callback reads); nothing is delivered. A
// transcription that runs longer than transcription_bound() of its audio is cancelled the same
// way and counts as failed, with a reason that says so.
//
// Early start: when the input has been quiet for a short stretch during a recording, what was
// recorded so far is transcribed on the worker at once. If the recording then ends with no new
// sound, that result is the dictation's (the recording handed on is what was transcribed, so
// the text is the same as a transcription after the stop; it only arrives sooner). If sound
// comes back, the early transcription is cancelled and its result dropped.
//
// Hotkeys: hotkey_pressed() and hotkey_released() follow the setting recording_mode (see
// hotkey_gesture.h). In "hold" mode the silence auto-stop is off: the key decides.
//
// Threads: the cycle lives on one thread (the UI thread, or the service's event loop), which
// alone starts and stops recordings and changes the state. The audio thread only posts to it
// (levels, the silence stop). Jobs run on the worker in the order of the stops.

#include "audio_engine.h"
#include "config_manager.h"
#include "dictation_job.h"
#include "hotkey_gesture.h"
#include "job_queue.h"

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace parlomi {

// What the cycle drives. The programs build the real pieces; tests hand in stand-ins.
struct DictationParts {
    std::unique_ptr<AudioEngine> audio;
    DictationSteps steps;
    // Whether anybody watches the input level; asked on the audio thread for every block, so it
    // must be quick. Null: always. No level is posted while it says no.
    std::function<bool()> levels_wanted;
    // Called on the cycle's thread just before a recording opens the microphone (to free the
    // device for it). Null: nothing.
    std::function<void()> before_recording;
    // Seconds a transcription of `audio_seconds` may run before it is stopped. Null: the
    // default bound (DictationCycle::default_transcription_bound).
    std::function<double(double audio_seconds)> transcription_bound;
};

class DictationCycle : public QObject {
    Q_OBJECT

  public:
    static constexpr const char* kMicrophoneFailedReason =
        "The microphone could not be opened. Check the input device in the settings.";
    static constexpr const char* kNoSpeechLine = "No speech heard";
    static constexpr const char* kCancelledLine = "Cancelled";
    static constexpr const char* kInputLostLine =
        "The microphone stopped (the sound server went away); transcribing what was recorded.";
    static constexpr const char* kInputLostReason =
        "The microphone stopped during the recording; what was recorded before was transcribed.";
    // A transcription may run this long plus kBoundPerAudioSecond for each second of audio. A
    // normal one takes a fraction of the audio's length (a model load included).
    static constexpr double kBoundBaseSeconds = 20.0;
    static constexpr double kBoundPerAudioSecond = 3.0;
    static double default_transcription_bound(double audio_seconds) {
        return kBoundBaseSeconds + kBoundPerAudioSecond * audio_seconds;
    }
    // Quiet that starts an early transcription: this long, but at most half of
    // silence_duration, so that the auto-stop hides at least half of its wait.
    static constexpr double kEarlyStartQuietSeconds = 0.3;
    // How often a recording is looked at for a quiet stretch.
    static constexpr int kEarlyStartPollMs = 50;

    DictationCycle(ConfigManager& config, DictationParts parts, QObject* parent = nullptr);
    // Stops a running recording (discarding it), cancels the running job and waits for it.
    ~DictationCycle() override;

    const QString& status() const { return status_; }
    // The line under the status word: why it is "Error", or what the last dictation came to
    // ("No speech heard", "Cancelled"), or what happens now; empty when there is nothing to say.
    const QString& reason() const { return reason_; }
    const QString& line() const { return reason_; }
    bool is_recording() const { return parts_.audio->recording(); }
    bool is_processing() const { return pending_jobs_ > 0; }
    // True while a job runs or waits on the worker. Any thread.
    bool job_running() const { return jobs_.busy(); }
    AudioEngine& audio() const { return *parts_.audio; }
    ConfigManager& config() const { return config_; }

    // Runs `work` on the worker after the jobs queued before it (model loads, for one).
    void run_on_worker(std::function<void()> work);

    // For leaving the process at once: stops a running recording, cancels the running job and
    // reports nothing more. The process then exits without waiting for the worker.
    void abandon();

  public slots:
    // Starts a recording, or stops the running one. `task` overrides the setting for a
    // recording that this call starts ("translate" from the translate hotkey).
    void toggle(const std::optional<std::string>& task = std::nullopt);
    void toggle_transcribe() { toggle(); }
    void toggle_translate() { toggle(std::string("translate")); }
    // Starts a recording; does nothing while one runs.
    void start(const std::optional<std::string>& task = std::nullopt);
    // Stops a running recording and hands it to a job; does nothing when idle.
    void stop();
    // Stops a running recording and throws it away, or, with no recording, stops the running
    // transcription (and those waiting) so that nothing is delivered; does nothing when idle.
    void cancel();
    // Shows `reason` as an "Error" while idle (a model that cannot be loaded, for one); a
    // recording or a job running keeps its status. Empty: back to "Ready" if an earlier report
    // shows.
    void report_problem(const QString& reason);
    // A record hotkey went down or up (recording_mode decides what that does).
    void hotkey_pressed(const std::optional<std::string>& task = std::nullopt);
    void hotkey_pressed_transcribe() { hotkey_pressed(); }
    void hotkey_pressed_translate() { hotkey_pressed(std::string("translate")); }
    void hotkey_released();

  signals:
    // After every change of the status, the recording flag or the processing flag.
    void state_changed();
    void level_changed(double level);
    // One per finished job, in the order of the stops.
    void dictation_finished(const parlomi::DictationOutcome& outcome);
    // A problem outside a transcription that the user should hear about even when not looking
    // at the pill (the microphone failed at the press, or went away during the recording).
    void problem(const QString& text);

  private:
    // A transcription started before the stop.
    struct EarlyStart {
        std::vector<float> samples;
        std::optional<std::string> task;
        std::uint64_t sound_blocks = 0;  // sound blocks when it was taken
        CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
        // Written by the worker; read only by the job after it, on the same worker.
        std::optional<TranscriptionResult> result;
    };

    // One job's controls: its cancel flag and whether it was stopped for running too long.
    struct JobControl {
        CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
        std::atomic<bool> timed_out{false};
        double audio_seconds = 0.0;
        bool input_lost = false;  // the recording ended because the microphone went away
    };

    void on_input_lost();
    void on_job_started(const std::shared_ptr<JobControl>& job);
    void cancel_jobs();
    void consider_early_start();
    void drop_early_start();
    void run_job(const std::vector<float>& samples, const std::optional<std::string>& task,
                 const std::shared_ptr<EarlyStart>& early, const std::shared_ptr<JobControl>& job);
    void finish_job(const DictationOutcome& outcome);
    void set_status(const char* status, const QString& reason = {});
    template <typename Work>
    void post(Work work) {
        QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
    }

    ConfigManager& config_;
    DictationParts parts_;
    QString status_;
    QString reason_;
    std::optional<std::string> recording_task_;
    HotkeyGesture gesture_;
    // The running recording ignores the silence auto-stop (hold mode).
    bool silence_stop_off_ = false;
    // The running recording is being stopped because the microphone went away.
    bool input_lost_ = false;
    int pending_jobs_ = 0;
    std::optional<DictationOutcome> last_failure_;
    // The line of the jobs since the last idle moment when none failed ("No speech heard", ...).
    QString last_line_;
    // A problem reported while busy, shown once idle (report_problem()).
    QString standing_problem_;
    // The jobs stopped and not finished yet, oldest first; cycle thread only.
    std::vector<std::shared_ptr<JobControl>> jobs_pending_;
    // The job the worker runs now, and the timer that bounds it.
    std::shared_ptr<JobControl> job_running_;
    QTimer bound_timer_;
    std::atomic<bool> abandoned_{false};
    // Raised by abandon() and destruction: every job's transcription sees it.
    CancelFlag cancel_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<EarlyStart> early_;
    QTimer early_timer_;
    JobQueue jobs_;
};

}  // namespace parlomi

Q_DECLARE_METATYPE(parlomi::DictationOutcome)
