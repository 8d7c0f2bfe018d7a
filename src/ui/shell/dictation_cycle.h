#pragma once
// The desktop dictation cycle: a toggle (record hotkey, translate hotkey or a screen) starts a
// recording, the next toggle or the silence auto-stop ends it, and one worker thread turns each
// recording into text, polishes it with the language model when that is switched on and
// delivers it to the focused window. Observers (the UI bridge, the overlay) follow the status
// word, the recording and processing flags and the input level through signals, all emitted on
// the cycle's thread.
//
// Threads: the cycle lives on the UI thread, which alone starts and stops recordings and
// changes the state. The audio thread only posts to it (levels, the silence stop). Jobs run on
// the worker in the order of the stops; their outcome is posted back.

#include "audio_engine.h"
#include "config_manager.h"
#include "transcription_queue.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace parlomi {

// What the cycle drives. The application builds the real pieces; tests hand in stand-ins.
struct CycleParts {
    std::unique_ptr<AudioEngine> audio;
    // 16 kHz mono samples to text; an "Error: " text or an exception means the job failed.
    std::function<std::string(const std::vector<float>&, bool is_file,
                              const std::optional<std::string>& task)>
        transcribe;
    // The corrected text (the input itself when anything fails).
    std::function<std::string(const std::string& text, const std::string& mode)> correct;
    // Types or pastes the text into the focused window.
    std::function<void(const std::string& text, const std::string& method, int speed)> inject;
    // Keeps a copy of a recording (save_recordings); returns where. May throw.
    std::function<std::string(const std::vector<float>&)> save_recording;
};

class DictationCycle : public QObject {
    Q_OBJECT

  public:
    DictationCycle(ConfigManager& config, CycleParts parts, QObject* parent = nullptr);
    // Stops a running recording (discarding it) and waits for the running job, if any. The
    // application leaves without destroying the cycle while a job runs (see job_running()).
    ~DictationCycle() override;

    const QString& status() const { return status_; }
    bool is_recording() const { return parts_.audio->recording(); }
    bool is_processing() const { return pending_jobs_ > 0; }
    // True while a job runs or waits on the worker. Any thread.
    bool job_running() const { return jobs_.busy(); }
    AudioEngine& audio() const { return *parts_.audio; }

    // Runs `work` on the worker after the jobs queued before it (model loads, for one).
    void run_on_worker(std::function<void()> work);

  public slots:
    // Starts a recording, or stops the running one. `task` overrides the setting for a
    // recording that this call starts ("translate" from the translate hotkey).
    void toggle(const std::optional<std::string>& task = std::nullopt);
    void toggle_transcribe() { toggle(); }
    void toggle_translate() { toggle(std::string("translate")); }
    // Stops a running recording without starting one; does nothing when idle.
    void stop();

  signals:
    void status_changed(const QString& status);
    void recording_changed(bool recording);
    void processing_changed(bool processing);
    void level_changed(double level);
    // A job's text as it was delivered (after correction); empty texts are not announced.
    void text_delivered(const QString& text);

  private:
    void start_recording(const std::optional<std::string>& task);
    void stop_and_transcribe();
    void run_job(const std::vector<float>& samples, const std::optional<std::string>& task);
    void finish_job(bool failed);
    void set_status(const QString& status);
    template <typename Work>
    void post(Work work) {
        QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
    }

    ConfigManager& config_;
    CycleParts parts_;
    QString status_ = QStringLiteral("Ready");
    std::optional<std::string> recording_task_;
    int pending_jobs_ = 0;
    TranscriptionQueue jobs_;
};

}  // namespace parlomi
