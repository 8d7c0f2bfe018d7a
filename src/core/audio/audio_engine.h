#pragma once
// Records the microphone for one dictation at a time: 16 kHz mono 32-bit float by default.
//
// Between start_recording() and stop_recording() every block the audio system delivers is kept;
// for each block the smoothed display level goes to the visualizer callback and the silence
// detector watches for the end of speech: after `silence_duration` seconds at or below
// `silence_threshold` it calls the silence callback once (and again after each further full
// duration). Both callbacks run on the audio thread; they must return at once and must never
// stop the recording themselves (post the stop to another thread instead).
//
// The input stream opens when a recording starts and closes when it stops, unless the setting
// keep_microphone_open keeps it open between recordings ("for a minute after a dictation", or
// "always"): then the last kPrerollSeconds of input are kept while idle and a new recording
// starts with them, so that words spoken together with the key press are complete. The level
// and the silence detector start at the start all the same. A stop takes every sample captured
// up to the moment of the stop: the stream runs on until they have arrived.
//
// start_recording() and stop_recording() come from one controlling thread at a time. The
// callbacks are registered from that thread too; one registered during a recording takes
// effect at the next start. recording(), current_level() and the other observers may be read
// from any thread.

#include "audio_devices.h"
#include "block_processor.h"
#include "config_manager.h"
#include "input_device.h"

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace parlomi {

namespace audio {
class InputStream;
class InputWatchdog;
class PeriodicThread;
class PortAudioSession;
}  // namespace audio

class AudioEngine {
  public:
    using LevelCallback = audio::BlockProcessor::LevelCallback;
    using SilenceCallback = audio::BlockProcessor::SilenceCallback;

    // Storage set aside up front so that the audio thread does not allocate during ordinary
    // recordings; longer ones grow a chunk (about a minute) at a time.
    static constexpr double kReservedSeconds = 600.0;
    // Without a single block for this long the input counts as lost.
    static constexpr double kStallLimitSeconds = 3.0;
    // How long stop_recording() waits for the audio system to stop the stream.
    static constexpr double kStopTimeoutSeconds = 3.0;
    // How long stop_recording() waits for the input captured before the stop to arrive.
    static constexpr double kDrainTimeoutSeconds = 0.5;
    // How much input an idle open stream keeps for the next recording.
    static constexpr double kPrerollSeconds = 0.3;

    // Uses the process-wide settings store. Initialises the audio system (which can take a
    // moment and reads the device list once).
    explicit AudioEngine(int sample_rate = 16000, int channels = 1);
    AudioEngine(ConfigManager& config, int sample_rate = 16000, int channels = 1);
    // Stops a running recording and discards it; closes the stream.
    ~AudioEngine();

    AudioEngine(const AudioEngine&) = delete;
    AudioEngine& operator=(const AudioEngine&) = delete;

    // All devices of the audio system, input and output, in its order.
    std::vector<audio::AudioDevice> list_devices() const;

    void set_visualizer_callback(LevelCallback callback);
    void set_silence_callback(SilenceCallback callback);
    // Called once when the input goes away during a recording (the device failed, the sound
    // server died or hangs), on a watchdog thread, with what happened. It must return at once
    // and post the stop elsewhere, like the silence callback. Takes effect at the next start.
    void set_input_lost_callback(std::function<void(const std::string& why)> callback);

    // Opens and starts the input stream on `device` (an index into list_devices()), or on the
    // microphone the setting input_device names when none is given (see input_device.h; null
    // there: the system's default input). Does nothing while recording. A failure is logged and
    // leaves the engine idle; so does a start while a stream left behind by stop_recording() has
    // still not stopped.
    void start_recording(std::optional<int> device = std::nullopt);

    // Stops and returns the recording: the pre-roll, if the stream was already open, then every
    // sample captured until now, in order; empty when idle or when nothing was recorded. A
    // stream the audio system cannot stop in time is left behind; the samples recorded so far
    // are returned all the same.
    std::vector<float> stop_recording();

    bool recording() const { return processor_.recording(); }
    // When the input last counted as sound, in seconds of a monotonic clock; 0.0 before the
    // first recording.
    double last_noise_time() const { return processor_.last_noise_time(); }
    // The latest smoothed display level, 0 to 1 (0.0 before the first block).
    double current_level() const { return processor_.current_level(); }
    // While recording: the samples recorded so far (the recording goes on). Any thread.
    std::vector<float> recording_so_far() const { return processor_.take_recording(); }
    // Seconds since the input last counted as sound (or since the start); 0 when idle.
    double quiet_seconds() const;
    // Blocks that counted as sound since the latest start.
    std::uint64_t sound_blocks() const { return processor_.sound_blocks(); }
    // Blocks recorded since the latest start.
    std::uint64_t recorded_blocks() const { return processor_.recorded_blocks(); }
    // Whether an input stream is open (recording, or kept open between recordings).
    bool microphone_open() const;

    int sample_rate() const { return sample_rate_; }
    int channels() const { return channels_; }
    ConfigManager& config() const { return config_; }

  private:
    audio::InputDevice configured_device() const;
    void open_stream(const audio::InputDevice& device);
    void start_watchdog();
    void wait_for_input_until_now();
    bool close_stream();
    void tend_idle_stream();

    ConfigManager& config_;
    const int sample_rate_;
    const int channels_;
    std::shared_ptr<audio::PortAudioSession> session_;
    LevelCallback visualizer_callback_;
    SilenceCallback silence_callback_;
    std::function<void(const std::string&)> input_lost_callback_;
    audio::BlockProcessor processor_;
    // Guards the stream, the stop of one left behind and the time of the latest stop: the
    // controlling thread and the thread that tends an idle stream both open and close streams.
    mutable std::mutex stream_mutex_;
    std::shared_ptr<audio::InputStream> stream_;
    std::unique_ptr<audio::InputWatchdog> watchdog_;
    // The stop of a stream left behind, until it completes; no new stream opens before then.
    std::shared_future<std::string> pending_stop_;
    std::optional<double> last_stop_time_;
    bool keep_open_failed_ = false;  // logged once until an open succeeds again
    // Opens, keeps and closes the stream between recordings as keep_microphone_open says.
    std::unique_ptr<audio::PeriodicThread> idle_tender_;
};

}  // namespace parlomi
