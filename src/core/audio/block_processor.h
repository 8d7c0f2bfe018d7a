#pragma once
// What happens to every block of microphone input: the status warning, the copy into the
// recording, the smoothed display level for the visualizer, and the silence detector.
//
// The processor knows nothing of the audio system; the stream's callback hands it each block.
// Settings and the clock come in as functions, so tests can drive it with synthetic blocks and
// a clock of their own.
//
// While no recording runs, the blocks of a stream that stays open go to a small pre-roll ring;
// a recording that starts on such a stream begins with those samples. They are only kept: the
// level and the silence detector start with the first block after the start.
//
// Threads: process() runs on the audio thread. begin_recording() and finish_at() come from the
// controlling thread and may run while the stream delivers blocks; the callback setters,
// take_recording() and reset_preroll() belong to the controlling thread and are called while no
// process() call can run (before the stream starts, after it has stopped or while it delivers
// into the ring only). end_recording() and the observers may be called from any thread.

#include "preroll_ring.h"
#include "recording_buffer.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace parlomi::audio {

struct SilenceSettings {
    double threshold = 0.0;  // vad level at or below which a block counts as silence
    double duration = 0.0;   // seconds of silence before the silence callback fires
    // Wait for the first sound of the recording before counting silence; a recording without
    // any sound ends after `duration` + kSpeechWaitSeconds.
    bool speech_first = false;
};

// Where a block lies on the stream's clock: the capture time of its first frame and the length
// of one frame, in seconds. A NaN start means the stream did not tell.
struct BlockTime {
    double start = 0.0;
    double frame_seconds = 0.0;
};

class BlockProcessor {
  public:
    using SettingsSource = std::function<SilenceSettings()>;  // read once per recorded block
    using Clock = std::function<double()>;                    // seconds, monotonic
    using LevelCallback = std::function<void(double)>;
    using SilenceCallback = std::function<void()>;

    // With speech_first, how much longer than the silence duration a recording without any
    // sound may last.
    static constexpr double kSpeechWaitSeconds = 5.0;

    // `reserved_samples`: how much recording the storage holds before it has to grow.
    // `preroll_samples`: how many samples of an idle stream a new recording starts with.
    BlockProcessor(int channels, SettingsSource settings, Clock clock, std::size_t reserved_samples,
                   std::size_t preroll_samples = 0);

    BlockProcessor(const BlockProcessor&) = delete;
    BlockProcessor& operator=(const BlockProcessor&) = delete;

    void set_visualizer_callback(LevelCallback callback);
    void set_silence_callback(SilenceCallback callback);

    // Empties the recording, marks the start as sound and starts accepting blocks; the first
    // accepted block brings the pre-roll along.
    void begin_recording();
    // Ends the recording at `stop_time` on the stream's clock: blocks keep coming in until one
    // reaches that time; its frames up to it are the last ones kept, and recording() turns
    // false. A block without a time ends it at once, kept whole.
    void finish_at(double stop_time);
    // Stops accepting blocks; blocks already in flight are ignored from now on.
    void end_recording() { recording_.store(false); }
    bool recording() const { return recording_.load(); }
    // Forgets the pre-roll (the stream it came from is gone). No process() may run.
    void reset_preroll() { preroll_.clear(); }

    // One block of `frames` frames of `channels` interleaved samples, with the stream's status
    // flags (StreamStatus bits) and, when the stream tells, its time.
    void process(const float* samples, std::size_t frames, unsigned long status,
                 BlockTime time = {std::numeric_limits<double>::quiet_NaN(), 0.0});

    // The recorded samples, all blocks joined in order.
    std::vector<float> take_recording() const { return buffer_.to_vector(); }
    // Blocks recorded since begin_recording().
    std::uint64_t recorded_blocks() const { return blocks_.load(std::memory_order_acquire); }
    // Samples that did not fit the storage (out of memory, or a recording of many hours).
    std::size_t dropped_samples() const { return buffer_.dropped(); }

    // When the input last counted as sound (clock seconds); 0.0 before the first recording.
    // The silence auto-stop also moves it, to time its next call.
    double last_noise_time() const { return last_noise_time_.load(std::memory_order_relaxed); }
    // When a block last counted as sound, or the recording started (clock seconds); only sound
    // moves it.
    double last_sound_time() const { return last_sound_time_.load(std::memory_order_acquire); }
    // Blocks that counted as sound since begin_recording().
    std::uint64_t sound_blocks() const { return sound_blocks_.load(std::memory_order_acquire); }
    // The latest smoothed display level; 0.0 until a block has computed one.
    double current_level() const;
    // Takes over the smoothed level of another processor (it carries over across recordings).
    void restore_level(const BlockProcessor& previous);

  private:
    void meter(double rms);
    void detect_silence(double rms);

    const int channels_;
    const SettingsSource settings_;
    const Clock clock_;
    LevelCallback visualizer_callback_;
    SilenceCallback silence_callback_;

    RecordingBuffer buffer_;
    std::atomic<bool> recording_{false};
    std::atomic<std::uint64_t> blocks_{0};
    std::atomic<double> last_noise_time_{0.0};
    std::atomic<double> last_sound_time_{0.0};
    std::atomic<std::uint64_t> sound_blocks_{0};
    std::atomic<double> smoothed_level_;  // NaN until the first level
    std::atomic<double> stop_time_;       // NaN unless finish_at() asked for an end
    std::atomic<bool> preroll_pending_{false};
    std::atomic<bool> heard_sound_{false};
    PrerollRing preroll_;  // audio thread only, while not recording
};

}  // namespace parlomi::audio
