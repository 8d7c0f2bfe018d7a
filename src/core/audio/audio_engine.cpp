#include "audio_engine.h"

#include "input_stream.h"
#include "input_watchdog.h"
#include "logging.h"
#include "microphone_mode.h"
#include "periodic_thread.h"
#include "portaudio_session.h"
#include "real_setting.h"
#include "setting_readers.h"
#include "settings_schema.h"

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

// Reads the silence settings for every block. A value that is not a number falls back to the
// key's default. In hold-to-talk mode the key ends a recording, so silence never does.
audio::BlockProcessor::SettingsSource silence_settings_of(const ConfigManager& config) {
    const double default_threshold = default_settings().at("silence_threshold").get<double>();
    const double default_duration = default_settings().at("silence_duration").get<double>();
    return [&config, default_threshold, default_duration] {
        const bool hold = setting_as_text(config.get(setting::kRecordingMode)) == "hold";
        return audio::SilenceSettings{
            .threshold = audio::setting_as_real(config.get("silence_threshold"), default_threshold),
            .duration =
                hold ? std::numeric_limits<double>::infinity()
                     : audio::setting_as_real(config.get("silence_duration"), default_duration),
            .speech_first = setting_as_flag(config.get(setting::kAutoStopAfterSpeechOnly)),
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
                 static_cast<std::size_t>(kReservedSeconds * sample_rate * channels),
                 static_cast<std::size_t>(kPrerollSeconds * sample_rate) *
                     static_cast<std::size_t>(channels)) {
    if (!session_->ok()) {
        log_error("Failed to initialize the audio system: {}", session_->error());
    }
    // Once a second: an idle program should hardly ever wake up, and whether the microphone
    // is kept open changes on the scale of seconds and minutes.
    idle_tender_ = std::make_unique<audio::PeriodicThread>([this] { tend_idle_stream(); },
                                                           std::chrono::milliseconds(1000));
}

AudioEngine::~AudioEngine() {
    idle_tender_.reset();
    if (audio::InputStream::in_block_on_this_thread()) {
        return;
    }
    if (recording()) {
        stop_recording();
    }
    std::lock_guard lock(stream_mutex_);
    if (stream_) {
        close_stream();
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

void AudioEngine::set_input_lost_callback(std::function<void(const std::string&)> callback) {
    input_lost_callback_ = std::move(callback);
}

void AudioEngine::start_recording(std::optional<int> device) {
    if (recording()) {
        return;
    }
    std::lock_guard lock(stream_mutex_);
    // The audio thread uses the callbacks only while recording, so they may change now even
    // when a stream kept open runs.
    processor_.set_visualizer_callback(visualizer_callback_);
    processor_.set_silence_callback(silence_callback_);
    try {
        const audio::InputDevice chosen =
            device ? audio::InputDevice{.index = device, .name = {}} : configured_device();
        if (stream_ && (stream_->ended() || stream_->device() != chosen)) {
            close_stream();  // its device went away, or another one is wanted now
        }
        if (!stream_) {
            open_stream(chosen);
        }
        processor_.begin_recording();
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
    std::lock_guard lock(stream_mutex_);
    wait_for_input_until_now();
    processor_.end_recording();
    watchdog_.reset();
    last_stop_time_ = monotonic_seconds();
    const auto mode = audio::keep_microphone_open_of(config_.get(setting::kKeepMicrophoneOpen));
    if (stream_ && (stream_->ended() || !audio::keep_idle_stream_open(mode, 0.0))) {
        if (close_stream()) {
            log_info("Audio recording stopped.");
        }
    } else {
        log_info("Audio recording stopped.");
    }
    if (const std::size_t dropped = processor_.dropped_samples(); dropped > 0) {
        log_warning("The recording did not fit in memory; its last {} samples were dropped.",
                    dropped);
    }
    return processor_.take_recording();
}

audio::InputDevice AudioEngine::configured_device() const {
    return audio::input_device_of(config_.get("input_device"));
}

bool AudioEngine::microphone_open() const {
    std::lock_guard lock(stream_mutex_);
    return stream_ != nullptr;
}

void AudioEngine::open_stream(const audio::InputDevice& device) {
    if (pending_stop_.valid() &&
        pending_stop_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        throw std::runtime_error(
            "the previous input stream has not stopped yet; the sound server does not respond");
    }
    processor_.reset_preroll();  // no stream runs now
    stream_ =
        std::make_shared<audio::InputStream>(session_, device, sample_rate_, channels_, processor_);
}

void AudioEngine::wait_for_input_until_now() {
    if (!stream_ || stream_->ended()) {
        return;
    }
    // What was captured before now is still on its way through the audio system: let the
    // stream run until a block reaches this moment.
    processor_.finish_at(stream_->time());
    const double deadline = monotonic_seconds() + kDrainTimeoutSeconds;
    while (processor_.recording() && !stream_->ended() && monotonic_seconds() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void AudioEngine::tend_idle_stream() {
    if (recording()) {
        return;
    }
    std::lock_guard lock(stream_mutex_);
    if (recording()) {
        return;
    }
    const auto mode = audio::keep_microphone_open_of(config_.get(setting::kKeepMicrophoneOpen));
    audio::InputDevice device;
    try {
        device = configured_device();
    } catch (const std::exception&) {
        device = {};  // start_recording() reports it
    }
    if (stream_) {
        const std::optional<double> since_stop =
            last_stop_time_ ? std::optional<double>(monotonic_seconds() - *last_stop_time_)
                            : std::nullopt;
        const bool keep =
            audio::keep_idle_stream_open(mode, since_stop) && !stream_->ended() &&
            (mode != audio::KeepMicrophoneOpen::always || stream_->device() == device);
        if (!keep && close_stream()) {
            log_info("Microphone closed.");
        }
    }
    if (!stream_ && mode == audio::KeepMicrophoneOpen::always) {
        try {
            open_stream(device);
            keep_open_failed_ = false;
            log_info("Microphone kept open.");
        } catch (const std::exception& e) {
            stream_.reset();
            if (!keep_open_failed_) {
                log_warning("Could not keep the microphone open: {}", e.what());
                keep_open_failed_ = true;
            }
        }
    }
}

void AudioEngine::start_watchdog() {
    const audio::InputStream* stream = stream_.get();
    watchdog_ = std::make_unique<audio::InputWatchdog>(
        audio::InputWatchdog::Probe{
            .blocks = [this] { return processor_.recorded_blocks(); },
            .ended = [stream] { return stream->ended(); },
            .clock = &monotonic_seconds,
            .lost = input_lost_callback_,
        },
        kStallLimitSeconds, std::chrono::milliseconds(200));
}

bool AudioEngine::close_stream() {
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
        return false;
    }
    if (stopper.joinable()) {
        stopper.join();
    }
    const std::string failure = done.get();
    if (!failure.empty()) {
        log_error("Failed to stop recording: {}", failure);
        return false;
    }
    return true;
}

}  // namespace parlomi
