#pragma once
// The headless dictation service: the shared dictation cycle behind a local WebSocket channel.
// A toggle (hotkey or client command) starts a recording, the next toggle or the silence
// auto-stop ends it, the worker transcribes it and pastes the text into the focused window.
// Local clients follow the status and input level and send commands over the channel.
//
// Threads: the thread that owns the service (its event loop) alone changes the client set and
// the cycle's state and does all sending. The audio thread and the keyboard hook's thread only
// post to that loop; the level is not even posted while no client is connected. Settings
// changed by anyone (a client, the transcriber) take effect through the store's notification,
// handled on the loop.

#include "audio_engine.h"
#include "config_manager.h"
#include "dictation_cycle.h"
#include "hotkey_manager.h"
#include "transcription_result.h"
#include "websocket_channel.h"

#include <QObject>

#include <filesystem>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace parlomi {

// The parts the service drives. The program builds the real ones (in this order: audio
// capture, transcriber, hotkey listener); tests give stand-ins for the transcriber, the paste
// and the model fetch.
struct ServiceParts {
    std::unique_ptr<AudioEngine> audio_engine;
    // Mono 16 kHz samples to text, or why there is none; a raised flag asks it to stop early.
    // May throw.
    std::function<TranscriptionResult(const std::vector<float>&, const CancelFlag&)> transcribe;
    std::unique_ptr<HotkeyManager> hotkey_manager;
    // Pastes the text into the focused window. May throw.
    std::function<void(const std::string&)> inject;
    // Fetches the default model into the given models folder. Throws on failure.
    std::function<void(const std::filesystem::path&)> fetch_model;
    // Loads the model the settings name now, when it is on disk (runs on the worker). Optional.
    std::function<void()> reload_model;
    // Called just before a recording opens the microphone (a running warm-up pass stops then,
    // so that the recording's transcription does not wait for it). Optional.
    std::function<void()> before_recording;
};

class WhisperService : public QObject {
    Q_OBJECT

  public:
    static constexpr const char* kDefaultHost = "127.0.0.1";
    static constexpr int kDefaultPort = 5001;

    WhisperService(ConfigManager& config, ServiceParts parts, std::string host = kDefaultHost,
                   int port = kDefaultPort);
    ~WhisperService() override;

    // Start-up: opens the channel (throws when it cannot), then fetches the default model in
    // the background while clients already see "Initializing..."; once it is there the status
    // becomes "Ready" and the hotkey is registered. A failed fetch closes the channel and emits
    // start_failed. Call from the thread whose event loop then runs the service.
    void start();
    // Closes the channel and its connections.
    void close();
    // For leaving the process at once: the running transcription is cancelled, nothing more is
    // sent.
    void abandon();

    // Starts the fetch of the default model on a thread of its own; its end is handled on the
    // loop.
    void verify_models();
    void toggle_recording();
    void start_recording();
    void stop_and_transcribe();
    void sync_state();
    void broadcast(const Json& message, bool droppable = false);

    const std::string& host() const { return host_; }
    // The port asked for, or the one the channel listens on once started.
    int port() const;
    std::string status() const { return status_override_.value_or(cycle_->status().toStdString()); }
    bool is_recording() const { return cycle_->is_recording(); }
    int client_count() const { return channel_.client_count(); }
    ConfigManager& config() const { return config_; }
    AudioEngine& audio_engine() const { return cycle_->audio(); }
    HotkeyManager& hotkey_manager() const { return *hotkey_manager_; }
    DictationCycle& cycle() const { return *cycle_; }

  signals:
    // The default model could not be fetched at start; the service cannot go on.
    void start_failed(const QString& reason);

  private:
    void models_verified(const std::string& failure);
    void handle_message(WebSocketChannel::Client client, Json& message);
    void apply_setting_change(const std::string& key);
    template <typename Work>
    void post(Work work) {
        QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
    }

    const std::string host_;
    const int port_;
    ConfigManager& config_;
    std::unique_ptr<HotkeyManager> hotkey_manager_;
    std::function<void(const std::filesystem::path&)> fetch_model_;
    std::function<void()> reload_model_;
    WebSocketChannel channel_;
    // "Initializing..." while the default model is fetched at start; the cycle's word otherwise.
    std::optional<std::string> status_override_;
    std::unique_ptr<DictationCycle> cycle_;
    int settings_subscription_ = 0;
    std::thread fetch_thread_;
    // The newest client greeted with the state (0: none yet); read from any thread.
    std::atomic<WebSocketChannel::Client> last_greeted_{0};
};

}  // namespace parlomi
