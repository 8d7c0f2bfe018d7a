/*
 * Turns a stream of microphone blocks into a recording, a display level and an end-of-speech
 * signal. process() routes each block by recording_: idle blocks go to the pre-roll ring, while
 * recorded ones are cut at a requested stop time, appended to the buffer and reduced to one RMS
 * value that meter() and detect_silence() share. The controlling thread steers this through
 * atomics: begin_recording() prepares the state and then opens the gate, finish_at() only leaves a
 * stop time, and process() closes the gate once a block reaches it.
 */
#include "block_processor.h"

#include "levels.h"
#include "logging.h"
#include "real_setting.h"
#include "stream_status.h"

#include <cmath>
#include <limits>
#include <utility>

namespace parlomi::audio {

// The pre-roll is rounded down to whole frames so that draining it cannot shift the channels: 4801
// samples at 2 channels become 4800. A channel count below 1 becomes 1, which also keeps the
// modulo from dividing by zero.
BlockProcessor::BlockProcessor(int channels, SettingsSource settings, Clock clock,
                               std::size_t reserved_samples, std::size_t preroll_samples)
    : channels_(channels > 0 ? channels : 1),
      settings_(std::move(settings)),
      clock_(std::move(clock)),
      buffer_(reserved_samples),
      smoothed_level_(std::numeric_limits<double>::quiet_NaN()),
      stop_time_(std::numeric_limits<double>::quiet_NaN()),
      preroll_(preroll_samples - preroll_samples % static_cast<std::size_t>(channels_)) {}

void BlockProcessor::set_visualizer_callback(LevelCallback callback) {
    visualizer_callback_ = std::move(callback);
}

void BlockProcessor::set_silence_callback(SilenceCallback callback) {
    silence_callback_ = std::move(callback);
}

void BlockProcessor::begin_recording() {
    // The audio thread writes the buffer only while recording, so it is free here even when
    // the stream runs.
    buffer_.clear();
    blocks_.store(0, std::memory_order_release);
    sound_blocks_.store(0, std::memory_order_release);
    const double now = clock_();
    last_noise_time_.store(now, std::memory_order_relaxed);
    last_sound_time_.store(now, std::memory_order_release);
    heard_sound_.store(false, std::memory_order_relaxed);
    // A stop time left by the previous recording would end this one at its first block. recording_
    // is set last, so a block that sees it true also sees the state prepared above.
    stop_time_.store(std::numeric_limits<double>::quiet_NaN());
    preroll_pending_.store(true);
    recording_.store(true);
}

void BlockProcessor::finish_at(double stop_time) {
    stop_time_.store(stop_time);
}

void BlockProcessor::process(const float* samples, std::size_t frames, unsigned long status,
                             BlockTime time) {
    if (status != 0) {
        log_warning("Audio callback status: {}", describe_status(status));
    }
    const auto channels = static_cast<std::size_t>(channels_);
    if (!recording_.load()) {
        preroll_.write(samples, frames * channels);
        return;
    }
    // The exchange makes the drain happen once per recording, on the audio thread and before the
    // first append, so the pre-roll precedes the live samples.
    if (preroll_pending_.exchange(false)) {
        preroll_.drain_into(buffer_);
    }

    // A requested end: keep the frames captured before it, then stop accepting blocks.
    bool last_block = false;
    const double stop_time = stop_time_.load();
    if (!std::isnan(stop_time)) {
        last_block = true;
        if (!std::isnan(time.start) && time.frame_seconds > 0.0) {
            // Frames captured before the stop time; a millionth of a frame absorbs rounding.
            const double before_stop =
                std::ceil((stop_time - time.start) / time.frame_seconds - 1e-6);
            if (before_stop < static_cast<double>(frames)) {
                // With a start of 10.0 s, 16000 frames per second and a stop at 10.01 s, 160
                // frames of a 512-frame block are kept. A block that starts at or after the stop
                // keeps none but still ends the recording.
                frames = before_stop > 0.0 ? static_cast<std::size_t>(before_stop) : 0;
            } else {
                last_block = before_stop <= static_cast<double>(frames);
            }
        }
    }

    const std::size_t count = frames * channels;
    if (count > 0) {
        buffer_.append(samples, count);
        blocks_.fetch_add(1, std::memory_order_release);
        const double rms = block_rms(samples, count);
        if (visualizer_callback_) {
            meter(rms);
        }
        detect_silence(rms);
    }
    // Cleared only after the append, so whoever waits for recording() to turn false finds the last
    // samples in the buffer.
    if (last_block) {
        recording_.store(false);
    }
}

void BlockProcessor::meter(double rms) {
    const double level = display_level(rms);
    const double previous = smoothed_level_.load(std::memory_order_relaxed);
    // The first level is taken as it is, since there is nothing to smooth it with yet.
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
        heard_sound_.store(true, std::memory_order_relaxed);
        return;
    }
    const bool waiting_for_speech =
        settings.speech_first && !heard_sound_.load(std::memory_order_relaxed);
    // An infinite duration makes the limit infinite too, so the comparison below never holds and
    // the callback stays silent.
    const double limit =
        waiting_for_speech ? settings.duration + kSpeechWaitSeconds : settings.duration;
    if (now - last_noise_time_.load(std::memory_order_relaxed) > limit && silence_callback_) {
        if (waiting_for_speech) {
            log_info("No speech in {}s. Triggering auto-stop.", format_real(limit));
        } else {
            log_info("Silence detected ({}s). Triggering auto-stop.",
                     format_real(settings.duration));
        }
        // Restarts the count, so the next call needs another full limit of silence;
        // last_sound_time_ keeps the real time of the last sound.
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
