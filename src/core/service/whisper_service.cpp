#include "whisper_service.h"

#include "data_paths.h"
#include "environment.h"
#include "client_commands.h"
#include "json_wire.h"
#include "logging.h"
#include "service_messages.h"
#include "settings_schema.h"
#include "status_words.h"

#include <QCoreApplication>
#include <QThread>

#include <cstdlib>
#include <thread>

namespace parlomi {

WhisperService::WhisperService(ConfigManager& config, ServiceParts parts, std::string host,
                               int port)
    : host_(std::move(host)),
      port_(port),
      config_(config),
      hotkey_manager_(std::move(parts.hotkey_manager)),
      fetch_model_(std::move(parts.fetch_model)),
      reload_model_(std::move(parts.reload_model)) {
    DictationParts cycle_parts;
    cycle_parts.audio = std::move(parts.audio_engine);
    cycle_parts.steps.transcribe = [transcribe = std::move(parts.transcribe)](
                                       const std::vector<float>& samples,
                                       const std::optional<std::string>&,
                                       const CancelFlag& cancel) {
        return transcribe(samples, cancel);
    };
    cycle_parts.steps.deliver = std::move(parts.inject);
    // Levels cost nothing while nobody watches: the count is an atomic the audio thread reads.
    cycle_parts.levels_wanted = [this] { return channel_.client_count() > 0; };
    cycle_parts.before_recording = std::move(parts.before_recording);
    cycle_ = std::make_unique<DictationCycle>(config_, std::move(cycle_parts));

    connect(cycle_.get(), &DictationCycle::state_changed, this, &WhisperService::sync_state);
    connect(cycle_.get(), &DictationCycle::level_changed, this,
            [this](double level) { broadcast(amplitude_message(level), true); });
    // The hotkey follows recording_mode (toggle, or hold to talk); clients always toggle.
    connect(hotkey_manager_.get(), &HotkeyManager::triggered, cycle_.get(),
            &DictationCycle::hotkey_pressed_transcribe, Qt::QueuedConnection);
    connect(hotkey_manager_.get(), &HotkeyManager::released, cycle_.get(),
            &DictationCycle::hotkey_released, Qt::QueuedConnection);
    channel_.set_connect_handler([this](WebSocketChannel::Client client) {
        last_greeted_ = client;
        channel_.send(client, to_wire_json(state_message(status(), is_recording())));
    });
    channel_.set_message_handler([this](WebSocketChannel::Client client, Json&& message) {
        handle_message(client, message);
    });
    // A change made on the loop (a client's set_setting) takes effect before the next message
    // is read; one made on another thread is posted to the loop.
    settings_subscription_ = config_.subscribe([this](const std::string& key, const Json&) {
        if (QThread::currentThread() == thread()) {
            apply_setting_change(key);
        } else {
            post([this, key] { apply_setting_change(key); });
        }
    });
}

WhisperService::~WhisperService() {
    if (fetch_thread_.joinable()) {
        fetch_thread_.join();  // what it posts dies with this object, unhandled
    }
    config_.unsubscribe(settings_subscription_);
    // The cycle stops a running stream and waits for the running job while the channel that
    // its signals reach still exists.
    cycle_.reset();
}

int WhisperService::port() const {
    const int listening = channel_.port();
    return listening != 0 ? listening : port_;
}

void WhisperService::start() {
    // Clients can connect and follow the state while a long download runs.
    log_info("Whisper Service starting on ws://{}:{}", host_, port_);
    channel_.listen(host_, static_cast<std::uint16_t>(port_));
    verify_models();
}

void WhisperService::close() {
    channel_.close();
}

void WhisperService::abandon() {
    cycle_->abandon();
}

void WhisperService::verify_models() {
    const std::filesystem::path model_path = get_models_path();
    log_info("Verifying AI Core in {}...", model_path.string());
    set_environment_variable("HF_HOME", model_path.string());
    status_override_ = status_word::kInitializing;
    sync_state();
    if (fetch_thread_.joinable()) {
        fetch_thread_.join();
    }
    fetch_thread_ = std::thread([this, fetch = fetch_model_, model_path] {
        std::string failure;
        try {
            fetch(model_path);
        } catch (const std::exception& e) {
            failure = e.what();
            if (failure.empty()) {
                failure = "the model fetch failed";
            }
        }
        post([this, failure] { models_verified(failure); });
    });
}

void WhisperService::models_verified(const std::string& failure) {
    if (!failure.empty()) {
        channel_.close();
        emit start_failed(QString::fromStdString(failure));
        return;
    }
    status_override_.reset();
    log_info("System Ready!");
    sync_state();
    // The model the settings name loads (and warms up) in the background now, not at the
    // first dictation.
    if (reload_model_) {
        cycle_->run_on_worker(reload_model_);
    }
    hotkey_manager_->start();
}

void WhisperService::toggle_recording() {
    cycle_->toggle();
}

void WhisperService::start_recording() {
    cycle_->start();
}

void WhisperService::stop_and_transcribe() {
    cycle_->stop();
}

void WhisperService::sync_state() {
    // Built from the state as it is now; sent after whatever was posted before it.
    const Json message = state_message(status(), is_recording());
    // A client greeted after this point was told a state as new as this one, or newer: this
    // message would tell it an old state, so it goes to the clients greeted before only.
    post([this, message, greeted = last_greeted_.load()] {
        channel_.broadcast_up_to(greeted, to_wire_json(message));
    });
}

void WhisperService::broadcast(const Json& message, bool droppable) {
    if (channel_.client_count() == 0) {
        return;
    }
    channel_.broadcast(to_wire_json(message), droppable);
}

void WhisperService::apply_setting_change(const std::string& key) {
    switch (setting_effect(key)) {
        case SettingEffect::RecordHotkey:
            hotkey_manager_->reload_hotkey();
            break;
        case SettingEffect::SpeechModel:
            if (reload_model_) {
                cycle_->run_on_worker(reload_model_);
            }
            break;
        default:
            break;  // the service has no overlay, screens or translate hotkey
    }
}

void WhisperService::handle_message(WebSocketChannel::Client client, Json& message) {
    const ClientCommand command = read_command(message);  // throws MessageRejected
    switch (command.kind) {
        case ClientCommand::Kind::None:
            break;
        case ClientCommand::Kind::ToggleRecording:
            if (status_override_) {
                return;  // nothing to transcribe with until the model is there
            }
            toggle_recording();
            break;
        case ClientCommand::Kind::GetSettings:
            channel_.send(client, to_wire_json(settings_message(config_.data())));
            break;
        case ClientCommand::Kind::SetSetting: {
            std::string refusal;
            const bool changed = config_.set(command.key, command.value, &refusal);
            if (!refusal.empty()) {
                // Nothing changed; only the asking client hears why.
                channel_.send(client, to_wire_json(error_message("set_setting", refusal)));
                return;
            }
            // A change takes effect through the store's notification; the hotkey is registered
            // again even when the value stays the same.
            if (!changed && command.key == setting::kHotkey) {
                hotkey_manager_->reload_hotkey();
            }
            break;
        }
    }
}

}  // namespace parlomi
