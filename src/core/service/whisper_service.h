#pragma once
// The headless dictation cycle: a toggle (hotkey or client command) starts a recording, the
// next toggle or the silence auto-stop ends it, a worker thread transcribes it and pastes the
// text into the focused window. Local clients follow the status and input level and send
// commands over the WebSocket channel.
//
// Threads: the thread that owns the service (its event loop) alone changes the client set,
// status and is_recording and does all sending. The audio thread and the keyboard hook's thread
// only post to that loop; the amplitude callback does not even post while no client is
// connected. Transcription and pasting run on one worker thread, one job at a time in the order
// of the stops, and hand their outcome back to the loop.

#include "audio_engine.h"
#include "config_manager.h"
#include "hotkey_manager.h"
#include "transcription_queue.h"
#include "websocket_channel.h"

#include <QObject>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace parlomi {

// The parts the service drives. The program builds the real ones (in this order: audio
// capture, transcriber, hotkey listener); tests give stand-ins for the transcriber, the paste
// and the model fetch.
struct ServiceParts {
    std::unique_ptr<AudioEngine> audio_engine;
    // Mono 16 kHz samples to text (an empty text: nothing to paste). May throw.
    std::function<std::string(const std::vector<float>&)> transcribe;
    std::unique_ptr<HotkeyManager> hotkey_manager;
    // Pastes the text into the focused window. May throw.
    std::function<void(const std::string&)> inject;
    // Fetches the default model into the given models folder. Throws on failure.
    std::function<void(const std::filesystem::path&)> fetch_model;
};

class WhisperService : public QObject {
    Q_OBJECT

  public:
    static constexpr const char* kDefaultHost = "127.0.0.1";
    static constexpr int kDefaultPort = 5001;

    WhisperService(ConfigManager& config, ServiceParts parts, std::string host = kDefaultHost,
                   int port = kDefaultPort);
    ~WhisperService() override;

    // Start-up: fetches the default model, registers the hotkey, opens the channel. Throws when
    // any step fails. Call from the thread whose event loop then runs the service.
    void start();
    // Closes the channel and its connections.
    void close();

    void verify_models();
    void toggle_recording();
    void start_recording();
    void stop_and_transcribe();
    void sync_state();
    void broadcast(const Json& message, bool droppable = false);

    // Audio thread callbacks.
    void on_amplitude_update(double level);
    void on_silence_detected();

    const std::string& host() const { return host_; }
    // The port asked for, or the one the channel listens on once started.
    int port() const;
    const std::string& status() const { return status_; }
    bool is_recording() const { return is_recording_; }
    int client_count() const { return channel_.client_count(); }
    ConfigManager& config() const { return config_; }
    AudioEngine& audio_engine() const { return *parts_.audio_engine; }
    HotkeyManager& hotkey_manager() const { return *parts_.hotkey_manager; }

  private:
    void handle_message(WebSocketChannel::Client client, const Json& message);
    void transcribe_task(const std::vector<float>& samples);
    void finish_job(const std::string& outcome);
    // Runs `work` on the service's event loop, after everything posted before it.
    template <typename Work>
    void post(Work work) {
        QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
    }

    const std::string host_;
    const int port_;
    ConfigManager& config_;
    ServiceParts parts_;
    WebSocketChannel channel_;
    std::string status_ = "Ready";
    bool is_recording_ = false;
    TranscriptionQueue jobs_;
};

}  // namespace parlomi
