#include "whisper_service.h"

#include "data_paths.h"
#include "json_wire.h"
#include "logging.h"
#include "service_messages.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

namespace parlomi {

WhisperService::WhisperService(ConfigManager& config, ServiceParts parts, std::string host,
                               int port)
    : host_(std::move(host)), port_(port), config_(config), parts_(std::move(parts)) {
    parts_.audio_engine->set_visualizer_callback(
        [this](double level) { on_amplitude_update(level); });
    parts_.audio_engine->set_silence_callback([this] { on_silence_detected(); });
    connect(parts_.hotkey_manager.get(), &HotkeyManager::triggered, this,
            &WhisperService::toggle_recording, Qt::QueuedConnection);
    channel_.set_connect_handler([this](WebSocketChannel::Client client) {
        channel_.send(client, to_wire_json(state_message(status_, is_recording_)));
    });
    channel_.set_message_handler([this](WebSocketChannel::Client client, const Json& message) {
        handle_message(client, message);
    });
}

WhisperService::~WhisperService() {
    // No job may post back once the object starts going away.
    jobs_.shut_down();
    // A running stream keeps calling the callbacks registered at its start; stop it while the
    // channel they read still exists.
    if (parts_.audio_engine->recording()) {
        parts_.audio_engine->stop_recording();
    }
    parts_.audio_engine->set_visualizer_callback(nullptr);
    parts_.audio_engine->set_silence_callback(nullptr);
}

int WhisperService::port() const {
    const int listening = channel_.port();
    return listening != 0 ? listening : port_;
}

void WhisperService::start() {
    verify_models();
    parts_.hotkey_manager->start();
    log_info("Whisper Service starting on ws://{}:{}", host_, port_);
    channel_.listen(host_, static_cast<std::uint16_t>(port_));
}

void WhisperService::close() {
    channel_.close();
}

void WhisperService::verify_models() {
    const std::filesystem::path model_path = get_models_path();
    log_info("Verifying AI Core in {}...", model_path.string());
    ::setenv("HF_HOME", model_path.c_str(), 1);
    status_ = "Initializing...";
    // The fetch runs on a thread of its own. Start-up waits for it, but keeps this thread's
    // events flowing so that a shutdown signal is still handled during a long download.
    auto fetched =
        std::async(std::launch::async, [this, model_path] { parts_.fetch_model(model_path); });
    while (fetched.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    fetched.get();
    status_ = "Ready";
    log_info("System Ready!");
}

void WhisperService::toggle_recording() {
    if (parts_.audio_engine->recording()) {
        stop_and_transcribe();
    } else {
        start_recording();
    }
}

void WhisperService::start_recording() {
    log_info("Starting Recording...");
    status_ = "Recording";
    is_recording_ = true;
    parts_.audio_engine->start_recording();
    sync_state();
}

void WhisperService::stop_and_transcribe() {
    log_info("Stopping and Transcribing...");
    status_ = "Thinking";
    is_recording_ = false;
    std::vector<float> samples = parts_.audio_engine->stop_recording();
    sync_state();
    jobs_.post([this, samples = std::move(samples)] { transcribe_task(samples); });
}

void WhisperService::transcribe_task(const std::vector<float>& samples) {
    std::string outcome = "Ready";
    try {
        const std::string text = parts_.transcribe(samples);
        if (!text.empty()) {
            parts_.inject(text);
        }
    } catch (const std::exception& e) {
        log_error("Transcription error: {}", e.what());
        outcome = "Error";
    }
    post([this, outcome] { finish_job(outcome); });
}

void WhisperService::finish_job(const std::string& outcome) {
    status_ = outcome;
    sync_state();
}

void WhisperService::sync_state() {
    // Built from the state as it is now; sent after whatever was posted before it.
    const Json message = state_message(status_, is_recording_);
    post([this, message] { broadcast(message); });
}

void WhisperService::broadcast(const Json& message, bool droppable) {
    if (channel_.client_count() == 0) {
        return;
    }
    channel_.broadcast(to_wire_json(message), droppable);
}

void WhisperService::on_amplitude_update(double level) {
    if (channel_.client_count() == 0) {
        return;
    }
    post([this, level] { broadcast(amplitude_message(level), true); });
}

void WhisperService::on_silence_detected() {
    log_info("Silence detected, stopping recording...");
    post([this] {
        if (parts_.audio_engine->recording()) {
            stop_and_transcribe();
        }
    });
}

void WhisperService::handle_message(WebSocketChannel::Client client, const Json& message) {
    const auto command = message.find("command");
    if (command == message.end() || !command->is_string()) {
        return;
    }
    const std::string& name = command->get_ref<const std::string&>();
    if (name == "toggle_recording") {
        toggle_recording();
    } else if (name == "get_settings") {
        channel_.send(client, to_wire_json(settings_message(config_.data())));
    } else if (name == "set_setting") {
        const auto key = message.find("key");
        const auto value = message.find("value");
        if (key == message.end() || value == message.end()) {
            throw MessageRejected("set_setting needs \"key\" and \"value\"");
        }
        if (!key->is_string()) {
            throw MessageRejected("set_setting needs a text \"key\"");
        }
        const std::string& setting = key->get_ref<const std::string&>();
        config_.set(setting, *value);
        if (setting == "hotkey") {
            parts_.hotkey_manager->reload_hotkey();
        }
    }
}

}  // namespace parlomi
