#pragma once
// One running PortAudio input stream that hands every block to a BlockProcessor.

#include "input_device.h"

#include <atomic>
#include <memory>
#include <string>

namespace parlomi::audio {

class BlockProcessor;
class PortAudioSession;

class InputStream {
  public:
    // Opens and starts a stream of `channels` 32-bit float channels at `sample_rate` on
    // `device` (see input_device.h), in blocks of 10 ms with the
    // device's low input latency, so that the first block comes soon after the start and a
    // block reaches the processor soon after it was captured. Throws std::runtime_error with
    // the audio system's message when that fails; nothing stays open then.
    InputStream(std::shared_ptr<PortAudioSession> session, InputDevice device, int sample_rate,
                int channels, BlockProcessor& processor);
    // Aborts and closes a stream that is still open.
    ~InputStream();

    InputStream(const InputStream&) = delete;
    InputStream& operator=(const InputStream&) = delete;

    // Stops the stream (waiting for the block in progress) and closes it. Returns "" or the
    // error text of the first step that failed; the stream is forgotten either way.
    std::string stop_and_close();

    // Cuts the stream off from its processor: when this returns, no block reaches the processor
    // any more, whatever the stream does later. For a stream that cannot be stopped in time.
    void detach();

    // Whether the stream has ended: on its own (its device failed) or by a stop.
    bool ended() const { return ended_.load(); }

    // The stream's clock now, in seconds; the times of its blocks are on the same clock.
    double time() const;
    // The device it was asked to open.
    const InputDevice& device() const { return device_; }

    // Whether the calling thread is inside this kind of stream's block processing.
    static bool in_block_on_this_thread();

  private:
    friend struct InputStreamCallbacks;  // PortAudio's callbacks, in the source file
    void deliver(const float* samples, unsigned long frames, unsigned long status,
                 double start_time);

    std::shared_ptr<PortAudioSession> session_;
    BlockProcessor& processor_;
    const InputDevice device_;
    double frame_seconds_ = 0.0;
    void* stream_ = nullptr;  // PaStream, which PortAudio defines as void
    std::atomic<bool> detached_{false};
    std::atomic<int> blocks_in_progress_{0};
    std::atomic<bool> ended_{false};
};

}  // namespace parlomi::audio
