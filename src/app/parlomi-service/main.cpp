// parlomi-service: the headless dictation service on ws://127.0.0.1:5001.
#include "audio_engine.h"
#include "data_paths.h"
#include "hotkey_manager.h"
#include "input_injector.h"
#include "logging.h"
#include "model_download.h"
#include "open_file_limit.h"
#include "shutdown_signals.h"
#include "state_folder.h"
#include "whisper_service.h"
#include "whisper_transcriber.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

std::unique_ptr<parlomi::WhisperService> make_service() {
    auto& config = parlomi::ConfigManager::instance();
    // What the desktop remembers for us between runs (its approval to send keys) is kept here.
    parlomi::platform::set_state_folder(parlomi::get_base_path());
    parlomi::ServiceParts parts;
    parts.audio_engine = std::make_unique<parlomi::AudioEngine>(config);
    auto transcriber = std::make_shared<parlomi::WhisperTranscriber>();
    parts.transcribe = [transcriber](const std::vector<float>& samples,
                                     const parlomi::CancelFlag& cancel) {
        return transcriber->transcribe(samples, false, std::nullopt, cancel);
    };
    parts.hotkey_manager = std::make_unique<parlomi::HotkeyManager>("hotkey");
    parts.inject = [](const std::string& text) { parlomi::InputInjector::inject_text(text); };
    parts.reload_model = [transcriber] {
        if (transcriber->load_model_if_downloaded()) {
            transcriber->warm_up();  // so that the first dictation is as quick as the rest
        }
    };
    parts.before_recording = [transcriber] { transcriber->yield_warm_up(); };
    parts.fetch_model = [](const std::filesystem::path& models_folder) {
        parlomi::download_model("small", models_folder);
    };
    return std::make_unique<parlomi::WhisperService>(config, std::move(parts));
}

// Ends the process at once: a running transcription or stream is abandoned, not awaited.
[[noreturn]] void leave(int code) {
    parlomi::logging::logger().flush();
    std::fflush(stderr);
    std::_Exit(code);
}

}  // namespace

int main(int argc, char** argv) {
    // Every client holds a socket: room for them beside the model files and the settings.
    parlomi::platform::raise_open_file_limit();
    QCoreApplication app(argc, argv);
    parlomi::logging::use_configured_level();
    std::unique_ptr<parlomi::WhisperService> service;
    try {
        parlomi::on_shutdown_signal([&service] {
            parlomi::log_info("Service shutting down manually...");
            if (service) {
                service->abandon();
                service->close();
            }
            leave(0);
        });
        service = make_service();
        QObject::connect(service.get(), &parlomi::WhisperService::start_failed,
                         [](const QString& reason) {
                             parlomi::log_error("Service crashed: {}", reason.toStdString());
                             leave(1);
                         });
        service->start();
    } catch (const std::exception& e) {
        parlomi::log_error("Service crashed: {}", e.what());
        leave(1);
    }
    return app.exec();
}
