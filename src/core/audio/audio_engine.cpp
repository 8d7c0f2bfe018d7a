#include "audio_engine.h"

#include "input_stream.h"
#include "input_watchdog.h"
#include "logging.h"
#include "portaudio_session.h"
#include "real_setting.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

namespace parlomi {
namespace {

double monotonic_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Reads the two silence settings for every block. A value that is not a number falls back to
// the key's default.
audio::BlockProcessor::SettingsSource silence_settings_of(const ConfigManager& config) {
    const double default_threshold = default_settings().at("silence_threshold").get<double>();
    const double default_duration = default_settings().at("silence_duration").get<double>();
    return [&config, default_threshold, default_duration] {
        return audio::SilenceSettings{
            .threshold = audio::setting_as_real(config.get("silence_threshold"), default_threshold),
            .duration = audio::setting_as_real(config.get("silence_duration"), default_duration),
        };
    };
}

std::chrono::duration<double> seconds(double s) {
    return std::chrono::duration<double>(s);
}

}  // namespace

AudioEngine::AudioEngine(int sample_rate, int channels)
    : AudioEngine(ConfigManager::instance(), sample_rate, channels) {}

AudioEngine::AudioEngine(ConfigManager& config, int sample_rate, int channels)
    : config_(config),
      sample_rate_(sample_rate),
      channels_(channels),
      session_(audio::PortAudioSession::acquire()),
      processor_(channels, silence_settings_of(config), &monotonic_seconds,
                 static_cast<std::size_t>(kReservedSeconds * sample_rate * channels)) {
    if (!session_->ok()) {
        log_error("Failed to initialize the audio system: {}", session_->error());
    }
}

AudioEngine::~AudioEngine() {
    if (recording() && !audio::InputStream::in_block_on_this_thread()) {
        stop_recording();
    }
}

std::vector<audio::AudioDevice> AudioEngine::list_devices() const {
    return audio::list_devices(*session_);
}

void AudioEngine::set_visualizer_callback(LevelCallback callback) {
    visualizer_callback_ = std::move(callback);
}

void AudioEngine::set_silence_callback(SilenceCallback callback) {
    silence_callback_ = std::move(callback);
}

void AudioEngine::start_recording(std::optional<int> device) {
    if (recording()) {
        return;
    }
    processor_.set_visualizer_callback(visualizer_callback_);
    processor_.set_silence_callback(silence_callback_);
    processor_.begin_recording();
    try {
        if (pending_stop_.valid() &&
            pending_stop_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            throw std::runtime_error(
                "the previous input stream has not stopped yet; the sound server does not "
                "respond");
        }
        const std::optional<int> chosen = device ? device : configured_device();
        stream_ = std::make_shared<audio::InputStream>(session_, chosen, sample_rate_, channels_,
                                                       processor_);
        start_watchdog();
        log_info("Audio recording started.");
    } catch (const std::exception& e) {
        log_error("Failed to start recording: {}", e.what());
        processor_.end_recording();
        watchdog_.reset();
        stream_.reset();  // aborts and closes a stream that did open
    }
}

double AudioEngine::quiet_seconds() const {
    return recording() ? monotonic_seconds() - processor_.last_sound_time() : 0.0;
}

std::vector<float> AudioEngine::stop_recording() {
    if (!recording()) {
        return {};
    }
    if (audio::InputStream::in_block_on_this_thread()) {
        // Stopping waits for the audio thread, which is this one: it would never return.
        log_error(
            "stop_recording() was called from an audio callback and is ignored; "
            "post the stop to another thread instead.");
        return {};
    }
    processor_.end_recording();
    watchdog_.reset();
    if (stream_) {
        stop_stream();
    }
    if (const std::size_t dropped = processor_.dropped_samples(); dropped > 0) {
        log_warning("The recording did not fit in memory; its last {} samples were dropped.",
                    dropped);
    }
    return processor_.take_recording();
}

std::optional<int> AudioEngine::configured_device() const {
    const Json value = config_.get("input_device");
    if (value.is_null()) {
        return std::nullopt;
    }
    if (value.is_number()) {
        const double index = value.get<double>();
        if (index == std::floor(index) && index >= std::numeric_limits<int>::min() &&
            index <= std::numeric_limits<int>::max()) {
            return static_cast<int>(index);
        }
    }
    throw std::runtime_error("the setting input_device is not a device index: " + value.dump());
}

void AudioEngine::start_watchdog() {
    const audio::InputStream* stream = stream_.get();
    watchdog_ = std::make_unique<audio::InputWatchdog>(
        audio::InputWatchdog::Probe{
            .blocks = [this] { return processor_.recorded_blocks(); },
            .ended = [stream] { return stream->ended(); },
            .clock = &monotonic_seconds,
        },
        kStallLimitSeconds, std::chrono::milliseconds(200));
}

void AudioEngine::stop_stream() {
    std::shared_ptr<audio::InputStream> stream = std::move(stream_);
    // The stop runs on a thread of its own so that a sound server that hangs cannot hang the
    // caller: PortAudio's stop waits for the audio thread, which may be stuck in the server.
    auto outcome = std::make_shared<std::promise<std::string>>();
    std::shared_future<std::string> done = outcome->get_future().share();
    std::thread stopper;
    try {
        stopper = std::thread([stream, outcome] { outcome->set_value(stream->stop_and_close()); });
    } catch (const std::system_error&) {
        outcome->set_value(stream->stop_and_close());
    }
    if (done.wait_for(seconds(kStopTimeoutSeconds)) != std::future_status::ready) {
        stopper.detach();  // it owns the stream and closes it whenever the server lets it
        stream->detach();
        pending_stop_ = done;
        log_error(
            "The audio stream did not stop within {} s and is left behind. "
            "Keeping the audio recorded so far.",
            audio::format_real(kStopTimeoutSeconds));
        return;
    }
    if (stopper.joinable()) {
        stopper.join();
    }
    const std::string failure = done.get();
    if (failure.empty()) {
        log_info("Audio recording stopped.");
    } else {
        log_error("Failed to stop recording: {}", failure);
    }
}

}  // namespace parlomi
