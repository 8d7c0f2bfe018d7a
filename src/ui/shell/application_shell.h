#pragma once
// The desktop application: it builds the process-wide pieces in order (settings store, engines,
// UI bridge, tray, overlay, hotkey listeners last), connects their signals to the dictation
// cycle, applies setting changes as they happen, and takes everything down again on quit.
//
// UI thread only. Other threads reach the shell through queued signals.

#include "remote_command.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariant>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace parlomi {

class ConfigManager;
class DictationCycle;
class DictationSpacing;
struct DictationOutcome;
class FileTranscription;
class HistoryStore;
class HotkeyManager;
class LLMEngine;
class ModelFetcher;
class ModelFolderWatch;
class OverlayWindow;
class RemoteControl;
class ResourceMonitor;
class ScreenHost;
class SingleInstance;
class SystemTray;
class UIBridge;
class WhisperTranscriber;
namespace audio {
class InputLevelMonitor;
class SoundOutput;
}  // namespace audio

class ApplicationShell : public QObject {
    Q_OBJECT

  public:
    // Builds and wires everything; nothing is shown and no hotkey listens before start().
    explicit ApplicationShell(ConfigManager& config, QObject* parent = nullptr);
    ~ApplicationShell() override;

    // Shows the tray and loads the model (or shows the first-run download screen), then starts
    // the hotkey listeners.
    void start();

    // True while a transcription job runs or waits (the process then leaves without waiting).
    bool job_running() const;

    // How the program ends the process at once. With it, a quit while a transcription runs
    // leaves straight away, skipping the teardown that a busy machine would make slow.
    void set_leave_now(std::function<void(int code)> leave_now) {
        leave_now_ = std::move(leave_now);
    }

    UIBridge* bridge() const { return bridge_.get(); }
    OverlayWindow* overlay() const { return overlay_.get(); }
    DictationCycle& cycle() const { return *cycle_; }
    ScreenHost* screens() const { return screens_.get(); }
    SystemTray* tray() const { return tray_.get(); }
    audio::SoundOutput& sound() const { return *sound_; }
    HistoryStore& history() const { return *history_; }

  public slots:
    // The orderly shutdown: listeners stopped, a running recording stopped and a running
    // transcription cancelled, the screens and the bridge destroyed, the tray hidden, the event
    // loop left. Never waits for a job.
    void quit();
    void show_settings();
    // The settings window on its home view (the tray icon's click).
    void show_home();
    // Pastes `text` into the window that had the focus before the screens were opened.
    void paste_again(const QString& text);
    // A command another start handed over (parlomi --toggle, --hotkey-down, ...).
    void run_remote_command(parlomi::RemoteCommand command);

  signals:
    // A dictation's text as it was delivered (after correction).
    void text_delivered(const QString& text);

  private:
    void wire();
    void on_setting_changed(const QString& key);
    // Shows the settings window, on `section` unless empty, remembering the focused window.
    void show_settings_on(const QString& section);
    void on_cycle_state();
    void on_status(const QString& status, const QString& reason);
    void on_dictation_finished(const DictationOutcome& outcome);
    void load_model_if_present();
    // Publishes what is wrong with the model `size` on disk (empty: nothing), with a
    // notification when that is news.
    void show_model_damage(const QString& size, const QString& damage);
    // Checks the model `size` on the thread pool (with its digests when asked) and shows what
    // it finds.
    void check_model_damage(const QString& size, bool digests);
    // "Use a model folder": checks and copies `folder` into the models folder, then loads it.
    void use_model_folder(const QString& folder, const QString& size);
    void preload_llm_if_enabled();
    void place_overlay();
    // Keeps where the user dropped the pill, as the offsets that put it there at the next start.
    void keep_dropped_overlay(const QPoint& at);
    void apply_overlay_look();
    void apply_run_on_startup();
    void keep_in_history(const DictationOutcome& outcome);
    void prune_history();
    void play_recording(const QString& file);
    // Runs the level monitor while a screen wants the level and no recording runs.
    void update_level_monitor();
    void publish_model_info();
    // A model that appeared in the models folder (copied there by the user) is taken up.
    void on_models_folder_changed();
    std::vector<std::string> present_models() const;
    void update_tray_state();
    void update_cancel_hotkey();
    // Tells the bridge, the tray and the log how the hotkey and the text work in this session.
    void publish_input_mechanisms();
    // The command line a desktop's key binding runs ("/usr/bin/parlomi --toggle").
    QString toggle_command() const;
    void play_cue_on_change();

    ConfigManager& config_;
    std::shared_ptr<WhisperTranscriber> transcriber_;
    std::shared_ptr<LLMEngine> corrector_;
    std::unique_ptr<DictationCycle> cycle_;
    std::unique_ptr<HotkeyManager> record_hotkey_;
    std::unique_ptr<HotkeyManager> translate_hotkey_;
    // Escape by default: cancels the recording or the transcription; listens only meanwhile.
    std::unique_ptr<HotkeyManager> cancel_hotkey_;
    std::unique_ptr<RemoteControl> remote_;
    std::unique_ptr<HistoryStore> history_;
    std::unique_ptr<audio::SoundOutput> sound_;
    std::unique_ptr<audio::InputLevelMonitor> level_monitor_;
    std::unique_ptr<UIBridge> bridge_;
    std::unique_ptr<ResourceMonitor> monitor_;
    std::unique_ptr<ScreenHost> screens_;
    std::unique_ptr<ModelFetcher> fetcher_;
    std::unique_ptr<ModelFolderWatch> model_watch_;
    std::vector<std::string> known_present_models_;  // the Whisper sizes on disk, as last told
    std::unique_ptr<FileTranscription> file_transcription_;
    std::unique_ptr<SystemTray> tray_;
    std::unique_ptr<OverlayWindow> overlay_;
    QTimer overlay_hide_timer_;
    // True once the overlay sits where the settings (or the user's drag) put it.
    bool overlay_placed_ = false;
    bool storing_drop_ = false;  // the offsets being written are the pill's own place
    // The window the user worked in before the screens opened (0: unknown).
    std::uint64_t focus_before_screens_ = 0;
    // Where the next dictation goes when it was started from the screens: the window the user
    // worked in before them (0: the focused window). Read and cleared by the delivery step.
    std::shared_ptr<std::atomic<std::uint64_t>> deliver_to_ =
        std::make_shared<std::atomic<std::uint64_t>>(0);
    // What the last dictation left in which window; used by the delivery step on the worker.
    std::shared_ptr<DictationSpacing> spacing_;
    int settings_subscription_ = 0;
    bool quitting_ = false;
    // Whether a recording ran at the last state change (for the cues).
    bool was_recording_ = false;
    // Whether a recording or a transcription ran at the last state change.
    bool was_busy_ = false;
    std::function<void(int code)> leave_now_;
};

}  // namespace parlomi
