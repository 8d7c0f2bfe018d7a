#pragma once
// The one object that the screens talk to. It publishes the dictation pipeline's
// state, a model download's progress, the UI scale and the application's resource figures as
// properties; it reads and writes settings, lists input devices and tells which models are on
// disk; and it keeps the recent log lines. It runs nothing itself: requests leave it as
// signals (…Requested, settingChanged) that the application shell handles, and the shell feeds
// the pipeline's state back through the slots and property setters.
//
// Lives on the UI thread; other threads reach it only through queued calls. The exceptions are
// preload_audio_devices(), meant for a worker thread, and the resource monitor's figures, which
// arrive queued.

#include "bridge_services.h"
#include "log_ring.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include <memory>
#include <string>
#include <vector>

namespace parlomi {

class HistoryStore;

// What the bridge's hotkey and text properties show (see there).
struct InputMechanisms {
    QString hotkey;
    QString text;
    bool hotkey_available = false;
    QString binding;
    QString ready_hint;

    bool operator==(const InputMechanisms&) const = default;
};

class UIBridge : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString statusText READ statusText WRITE setStatusText NOTIFY statusTextChanged)
    // The line under the status word: why it is "Error", or what the last dictation came to
    // ("No speech heard", "Cancelled"); empty when there is nothing to say.
    Q_PROPERTY(QString statusDetail READ statusDetail NOTIFY statusDetailChanged)
    Q_PROPERTY(double amplitude READ amplitude WRITE setAmplitude NOTIFY amplitudeChanged)
    Q_PROPERTY(bool isRecording READ isRecording WRITE setIsRecording NOTIFY isRecordingChanged)
    Q_PROPERTY(bool isProcessing READ isProcessing WRITE setIsProcessing NOTIFY isProcessingChanged)
    Q_PROPERTY(bool hotkeysEnabled READ hotkeysEnabled WRITE setHotkeysEnabled NOTIFY
                   hotkeysEnabledChanged)
    Q_PROPERTY(
        bool isDownloading READ isDownloading WRITE setIsDownloading NOTIFY isDownloadingChanged)
    Q_PROPERTY(double downloadProgress READ downloadProgress WRITE setDownloadProgress NOTIFY
                   downloadProgressChanged)
    Q_PROPERTY(
        QString loaderStatus READ loaderStatus WRITE setLoaderStatus NOTIFY loaderStatusChanged)
    // The running download as it moves: bytes done and in all, bytes a second (0 while not
    // known), seconds left (-1 while not known), and all of it as one line ("12.3 MB of
    // 244.5 MB, 1.2 MB/s, 3 min left").
    Q_PROPERTY(qint64 downloadBytesDone READ downloadBytesDone NOTIFY downloadTransferChanged)
    Q_PROPERTY(qint64 downloadBytesTotal READ downloadBytesTotal NOTIFY downloadTransferChanged)
    Q_PROPERTY(double downloadSpeed READ downloadSpeed NOTIFY downloadTransferChanged)
    Q_PROPERTY(double downloadSecondsLeft READ downloadSecondsLeft NOTIFY downloadTransferChanged)
    Q_PROPERTY(QString downloadDetail READ downloadDetail NOTIFY downloadTransferChanged)
    // Why the last download failed; empty after a success and while one runs.
    Q_PROPERTY(QString downloadError READ downloadError NOTIFY downloadErrorChanged)
    // What the running (or last) download fetches: a Whisper size, or "language model".
    Q_PROPERTY(QString downloadTarget READ downloadTarget NOTIFY downloadTransferChanged)
    // Seconds since the running download last received data, once that is long enough to
    // call it a stall (0 while data flows).
    Q_PROPERTY(
        double downloadStalledSeconds READ downloadStalledSeconds NOTIFY downloadTransferChanged)
    Q_PROPERTY(double uiScale READ uiScale WRITE setUiScale NOTIFY uiScaleChanged)
    Q_PROPERTY(QString allLogs READ allLogs NOTIFY logAppended)
    Q_PROPERTY(double appCpu READ appCpu NOTIFY appCpuChanged)
    Q_PROPERTY(double appRamMb READ appRamMb NOTIFY appRamMbChanged)
    Q_PROPERTY(double appVramMb READ appVramMb NOTIFY appVramMbChanged)
    Q_PROPERTY(double appVramPercent READ appVramPercent NOTIFY appVramPercentChanged)
    // Whether transcripts are being kept (the history file is open).
    Q_PROPERTY(bool historyAvailable READ historyAvailable NOTIFY historyChanged)
    // The text of the last dictation delivered since the start.
    Q_PROPERTY(QString lastTranscript READ lastTranscript WRITE setLastTranscript NOTIFY
                   lastTranscriptChanged)
    // The speech model in use and where it runs ("small · int8 · CPU"); empty while none is
    // loaded.
    Q_PROPERTY(QString modelInfo READ modelInfo WRITE setModelInfo NOTIFY modelInfoChanged)
    // The input level on the noise gate's scale (0 to 1, as silence_threshold): from the
    // recording's level, or from the level monitor between recordings.
    Q_PROPERTY(double inputGateLevel READ inputGateLevel WRITE setInputGateLevel NOTIFY
                   inputGateLevelChanged)
    // Whether a screen wants the input level between recordings (setLevelMonitoring).
    Q_PROPERTY(bool levelMonitoring READ levelMonitoring NOTIFY levelMonitoringChanged)
    // Whether a screen is taking a new hotkey (setHotkeyRecording): the shell keeps the live
    // hotkeys quiet meanwhile, so the keys pressed reach the recorder and nothing else.
    Q_PROPERTY(bool hotkeyRecording READ hotkeyRecording NOTIFY hotkeyRecordingChanged)
    // How the record hotkey and the text work in this session, for the home view: the
    // mechanisms in use ("Hotkey: desktop portal", "Text: virtual keyboard + clipboard"),
    // whether a global hotkey listens at all, and, where none does, what to bind instead (the
    // instructions with the command lines, ready to copy). readyHint is the one-line call to
    // action ("Press F8 to dictate.", or the command to bind).
    Q_PROPERTY(QString hotkeyMechanism READ hotkeyMechanism NOTIFY inputMechanismsChanged)
    Q_PROPERTY(QString textMechanism READ textMechanism NOTIFY inputMechanismsChanged)
    Q_PROPERTY(bool hotkeyAvailable READ hotkeyAvailable NOTIFY inputMechanismsChanged)
    Q_PROPERTY(QString hotkeyBinding READ hotkeyBinding NOTIFY inputMechanismsChanged)
    Q_PROPERTY(QString readyHint READ readyHint NOTIFY inputMechanismsChanged)

  public:
    explicit UIBridge(QObject* parent = nullptr);
    explicit UIBridge(BridgeServices services, QObject* parent = nullptr);
    // Runs shut_down().
    ~UIBridge() override;

    // The first half of destruction, callable earlier by the shell: from now on statistics are
    // ignored, also deliveries already queued. Repeated calls do nothing.
    void shut_down();

    // Fills the input device cache from the audio library. Blocks while the library lists its
    // devices, so run it on a worker thread; it touches nothing but the cache.
    void preload_audio_devices();
    // Runs preload_audio_devices() on the global thread pool. The work holds the cache itself,
    // so the bridge may be destroyed meanwhile. audioDevicesChanged follows.
    void preload_audio_devices_in_background();

    QString statusText() const { return status_text_; }
    QString statusDetail() const { return status_detail_; }
    double amplitude() const { return amplitude_; }
    bool isRecording() const { return is_recording_; }
    bool isProcessing() const { return is_processing_; }
    bool hotkeysEnabled() const { return hotkeys_enabled_; }
    bool isDownloading() const { return is_downloading_; }
    double downloadProgress() const { return download_progress_; }
    QString loaderStatus() const { return loader_status_; }
    qint64 downloadBytesDone() const { return download_done_; }
    qint64 downloadBytesTotal() const { return download_total_; }
    double downloadSpeed() const { return download_speed_; }
    double downloadSecondsLeft() const { return download_seconds_left_; }
    QString downloadDetail() const { return download_detail_; }
    QString downloadError() const { return download_error_; }
    QString downloadTarget() const { return download_target_; }
    double downloadStalledSeconds() const { return download_stalled_seconds_; }
    double uiScale() const { return ui_scale_; }
    QString allLogs() const { return logs_.joined(); }
    double appCpu() const { return app_cpu_; }
    double appRamMb() const { return app_ram_mb_; }
    double appVramMb() const { return app_vram_mb_; }
    double appVramPercent() const { return app_vram_percent_; }
    bool historyAvailable() const;
    QString lastTranscript() const { return last_transcript_; }
    QString modelInfo() const { return model_info_; }
    double inputGateLevel() const { return input_gate_level_; }
    bool levelMonitoring() const { return level_monitoring_; }
    bool hotkeyRecording() const { return hotkey_recording_; }
    QString hotkeyMechanism() const { return input_mechanisms_.hotkey; }
    QString textMechanism() const { return input_mechanisms_.text; }
    bool hotkeyAvailable() const { return input_mechanisms_.hotkey_available; }
    QString hotkeyBinding() const { return input_mechanisms_.binding; }
    QString readyHint() const { return input_mechanisms_.ready_hint; }
    // Notifies when anything of it changed.
    void set_input_mechanisms(const InputMechanisms& mechanisms);

    // The transcript history the screens list (not owned; null: none).
    void set_history(HistoryStore* history);

    // Setters that notify only when the value changes (exact comparison).
    void setStatusText(const QString& value);
    void setAmplitude(double value);
    void setIsRecording(bool value);
    void setIsProcessing(bool value);
    void setHotkeysEnabled(bool value);
    void setIsDownloading(bool value);
    void setUiScale(double value);
    void setLastTranscript(const QString& value);
    void setModelInfo(const QString& value);
    void setInputGateLevel(double value);
    // Setters that notify on every write.
    void setDownloadProgress(double value);
    void setLoaderStatus(const QString& value);
    // The running download's figures (see the properties), all at once.
    void setDownloadTransfer(qint64 done, qint64 total, double speed, double seconds_left,
                             const QString& detail);
    void setDownloadError(const QString& reason);
    void setDownloadTarget(const QString& target);
    void setDownloadStalledSeconds(double seconds);
    // The shell's finding about a Whisper size on disk: what is wrong with it (empty: nothing
    // known). Emits modelStatesChanged when it changes.
    void setModelDamage(const QString& size, const QString& problem);
    // The download of `target` ended (error empty: it succeeded). Emits downloadFinished.
    void finishDownload(const QString& target, const QString& error);
    // The shell's answer to useModelFolder (error empty: the model is in place).
    void finishModelFolder(const QString& size, const QString& error);

  signals:
    void statusTextChanged(const QString& text);
    void statusDetailChanged(const QString& detail);
    void amplitudeChanged(double amplitude);
    void isRecordingChanged(bool recording);
    void isProcessingChanged(bool processing);
    void hotkeysEnabledChanged(bool enabled);
    void isDownloadingChanged(bool downloading);
    void uiScaleChanged(double scale);
    void appCpuChanged(double cpu);
    void appRamMbChanged(double ram_mb);
    void appVramMbChanged(double vram_mb);
    void appVramPercentChanged(double vram_percent);
    void downloadProgressChanged(double progress);
    void loaderStatusChanged(const QString& status);
    void downloadTransferChanged();
    void downloadErrorChanged(const QString& reason);
    void toggleRecordingRequested();
    void downloadRequested(const QString& size);
    void logAppended(const QString& line);
    void settingChanged(const QString& key, const QVariant& value);
    // A setSetting that the store refused (an unknown key, a value too large): nothing changed.
    void settingRefused(const QString& key, const QString& reason);
    void modelStatesChanged();
    // Download `size` again, checking what is on disk (repairModel).
    void repairRequested(const QString& size);
    // Take the model in `folder` as the size `size` (useModelFolder).
    void modelFolderRequested(const QString& folder, const QString& size);
    void downloadFinished(const QString& target, const QString& error);
    void modelFolderFinished(const QString& size, const QString& error);
    void llmDownloadRequested();
    // After every change of the history's entries (or of whether there is one).
    void historyChanged();
    void lastTranscriptChanged(const QString& text);
    void modelInfoChanged(const QString& info);
    void inputGateLevelChanged(double level);
    void levelMonitoringChanged(bool monitoring);
    void hotkeyRecordingChanged(bool recording);
    void inputMechanismsChanged();
    // A new input device list is there (getAudioDevices): after each listing, which runs at
    // the start, when a microphone comes or goes, and on refreshAudioDevices.
    void audioDevicesChanged();
    // Measure how fast the model `size` runs here (the shell answers with finishBenchmark).
    void benchmarkRequested(const QString& size);
    // A measurement ended: the seconds of processing per second of audio, or why there is none
    // (`error` not empty).
    void benchmarkFinished(const QString& size, double seconds_per_second, const QString& error);
    // Paste `text` again into the window that had the focus before the screens opened.
    void pasteAgainRequested(const QString& text);
    void playRecordingRequested(const QString& file);

  public slots:
    void append_log(const QString& line);
    void toggle_recording();
    void update_status(const QString& text, const QString& detail = {});
    void update_amplitude(double amp);
    QStringList get_supported_languages() const;
    void set_language_by_name(const QString& name);
    QString get_current_language_name() const;
    QVariant getSetting(const QString& key) const;
    void setSetting(const QString& key, const QVariant& value);
    // The values a screen offers for a setting: a list of {value, text} maps (empty for keys
    // without a fixed list).
    QVariantList settingChoices(const QString& key) const;
    // A hotkey string as the screens show it ("ctrl+alt+r" -> "Ctrl + Alt + R").
    QString formatHotkey(const QString& hotkey) const;
    void update_stats_callback(double cpu, double ram_mb, double vram_mb, double vram_p);
    QVariantList getAudioDevices() const;
    // Lists the input devices anew off the UI thread (a screen that shows the list asks for it
    // when shown, for sound systems that do not tell when a microphone comes or goes).
    void refreshAudioDevices();
    bool isModelDownloaded(const QString& size) const;
    // Whether the language model file is in the folder `name` under models/llm (the setting
    // llm_model_name when empty).
    bool isLLMModelDownloaded(const QString& name = {}) const;
    void downloadModel(const QString& size);
    // What is wrong with the Whisper model of `size` on disk (empty: nothing known).
    QString modelDamage(const QString& size) const;
    void repairModel(const QString& size);
    void useModelFolder(const QString& folder, const QString& size);
    void notifyModelStatesChanged();
    void downloadLLM();

    // The history's entries whose text contains `search` (all when empty), newest first: maps
    // with id, text, time (local, "yyyy-MM-dd HH:mm"), duration (seconds), model, language,
    // task, corrected, recording (the kept recording's file; empty when none or gone).
    QVariantList historyEntries(const QString& search) const;
    // Puts the text on the clipboard.
    bool copyText(const QString& text);
    // The folder of the log files; empty when there is none.
    QString logsFolder() const;
    // Asks the desktop to show the log folder in its file manager (created when missing);
    // false, with the reason logged, when there is no folder or nothing opened it.
    bool openLogsFolder();
    bool copyHistoryEntry(qint64 id);
    bool pasteHistoryEntry(qint64 id);
    bool deleteHistoryEntry(qint64 id);
    void clearHistory();
    bool playHistoryRecording(qint64 id);
    void notifyHistoryChanged();
    // A screen that shows the input level asks for it between recordings (true) and lets go
    // (false); the shell runs the level monitor while it is wanted.
    void setLevelMonitoring(bool wanted);
    // Asks for a speed measurement of the model `size` (nothing while one runs).
    void benchmarkModel(const QString& size);
    bool benchmarkRunning() const { return benchmark_running_; }
    // The shell's answer: a measured speed is kept in model_speed_results, then
    // benchmarkFinished tells the screens.
    void finishBenchmark(const QString& size, double seconds_per_second, const QString& error);
    // A screen starts (true) and ends (false) taking a new hotkey.
    void setHotkeyRecording(bool recording);

  private:
    ConfigManager& settings() const;
    // On the UI thread after each listing: carries an older input_device over, then tells.
    void audio_devices_published();
    // The folders under models/llm, sorted.
    std::vector<std::string> language_model_folders() const;

    BridgeServices services_;

    QString status_text_ = QStringLiteral("Ready");
    QString status_detail_;
    double amplitude_ = 0.0;
    bool is_recording_ = false;
    bool is_processing_ = false;
    bool hotkeys_enabled_ = true;
    bool is_downloading_ = false;
    double download_progress_ = 0.0;
    QString loader_status_ = QStringLiteral("Scanning models...");
    qint64 download_done_ = 0;
    qint64 download_total_ = 0;
    double download_speed_ = 0.0;
    double download_seconds_left_ = -1.0;
    QString download_detail_;
    QString download_error_;
    QString download_target_;
    double download_stalled_seconds_ = 0.0;
    QMap<QString, QString> model_damage_;
    double ui_scale_ = 1.0;

    LogRing logs_;
    double app_cpu_ = 0.0;
    double app_ram_mb_ = 0.0;
    double app_vram_mb_ = 0.0;
    double app_vram_percent_ = 0.0;

    std::shared_ptr<AudioDeviceCache> audio_devices_;
    bool destroyed_ = false;
    HistoryStore* history_ = nullptr;
    QString last_transcript_;
    QString model_info_;
    double input_gate_level_ = 0.0;
    bool level_monitoring_ = false;
    bool hotkey_recording_ = false;
    bool benchmark_running_ = false;
    InputMechanisms input_mechanisms_;
};

}  // namespace parlomi
