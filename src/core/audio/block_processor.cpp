#include "block_processor.h"

#include "levels.h"
#include "logging.h"
#include "real_setting.h"
#include "stream_status.h"

#include <cmath>
#include <limits>
#include <utility>

namespace parlomi::audio {

BlockProcessor::BlockProcessor(int channels, SettingsSource settings, Clock clock,
                               std::size_t reserved_samples)
    : channels_(channels > 0 ? channels : 1),
      settings_(std::move(settings)),
      clock_(std::move(clock)),
      buffer_(reserved_samples),
      smoothed_level_(std::numeric_limits<double>::quiet_NaN()) {}

void BlockProcessor::set_visualizer_callback(LevelCallback callback) {
    visualizer_callback_ = std::move(callback);
}

void BlockProcessor::set_silence_callback(SilenceCallback callback) {
    silence_callback_ = std::move(callback);
}

void BlockProcessor::begin_recording() {
    buffer_.clear();
    blocks_.store(0, std::memory_order_release);
    sound_blocks_.store(0, std::memory_order_release);
    const double now = clock_();
    last_noise_time_.store(now, std::memory_order_relaxed);
    last_sound_time_.store(now, std::memory_order_release);
    recording_.store(true);
}

void BlockProcessor::process(const float* samples, std::size_t frames, unsigned long status) {
    if (status != 0) {
        log_warning("Audio callback status: {}", describe_status(status));
    }
    if (!recording_.load()) {
        return;
    }
    const std::size_t count = frames * static_cast<std::size_t>(channels_);
    buffer_.append(samples, count);
    blocks_.fetch_add(1, std::memory_order_release);

    const double rms = block_rms(samples, count);
    if (visualizer_callback_) {
        meter(rms);
    }
    detect_silence(rms);
}

void BlockProcessor::meter(double rms) {
    const double level = display_level(rms);
    const double previous = smoothed_level_.load(std::memory_order_relaxed);
    const double smoothed = std::isnan(previous) ? level : smooth_level(previous, level);
    smoothed_level_.store(smoothed, std::memory_order_relaxed);
    visualizer_callback_(smoothed);
}

void BlockProcessor::detect_silence(double rms) {
    const SilenceSettings settings = settings_();
    const double now = clock_();
    if (vad_level(rms) > settings.threshold) {
        last_noise_time_.store(now, std::memory_order_relaxed);
        last_sound_time_.store(now, std::memory_order_release);
        sound_blocks_.fetch_add(1, std::memory_order_acq_rel);
        return;
    }
    if (now - last_noise_time_.load(std::memory_order_relaxed) > settings.duration &&
        silence_callback_) {
        log_info("Silence detected ({}s). Triggering auto-stop.", format_real(settings.duration));
        last_noise_time_.store(now, std::memory_order_relaxed);
        silence_callback_();
    }
}

double BlockProcessor::current_level() const {
    const double level = smoothed_level_.load(std::memory_order_relaxed);
    return std::isnan(level) ? 0.0 : level;
}

void BlockProcessor::restore_level(const BlockProcessor& previous) {
    smoothed_level_.store(previous.smoothed_level_.load(std::memory_order_relaxed),
                          std::memory_order_relaxed);
}

}  // namespace parlomi::audio
