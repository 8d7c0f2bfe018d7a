/*
 * Opens a PortAudio input stream and carries its blocks to a BlockProcessor. The constructor
 * opens, counts and starts the stream; after that on_block() works out when each block began and
 * deliver() hands it to the processor. The controlling side ends this with stop_and_close(), or
 * with detach() when blocks must stop reaching the processor although the stream still runs. Two
 * atomics, detached_ and blocks_in_progress_, settle that between the two threads, while ended_ is
 * set by PortAudio's finished callback.
 */
#include "input_stream.h"

#include "block_processor.h"
#include "logging.h"
#include "portaudio_session.h"
#include "stream_input.h"
#include "stream_status.h"

#include <portaudio.h>

#include <limits>
#include <stdexcept>
#include <thread>
#include <utility>

namespace parlomi::audio {
namespace {

// on_block() passes PortAudio's status bits on unchanged, so the project's own flag constants must
// have the same values.
static_assert(kInputUnderflow == paInputUnderflow && kInputOverflow == paInputOverflow &&
              kOutputUnderflow == paOutputUnderflow && kOutputOverflow == paOutputOverflow &&
              kPrimingOutput == paPrimingOutput);

// One flag per thread, true only while deliver() runs on it, so in_block_on_this_thread() needs no
// lock.
thread_local bool t_in_block = false;

}  // namespace

struct InputStreamCallbacks {
    static int on_block(const void* input, void* /*output*/, unsigned long frames,
                        const PaStreamCallbackTimeInfo* time_info, PaStreamCallbackFlags status,
                        void* self) {
        auto& stream = *static_cast<InputStream*>(self);
        // Pairs with detach(): either this sees the flag, or detach() sees the count.
        stream.blocks_in_progress_.fetch_add(1);
        if (stream.detached_.load()) {
            stream.blocks_in_progress_.fetch_sub(1);
            return paAbort;
        }
        if (input != nullptr) {
            // Hosts that do not know the capture time report 0; then the block counts as
            // captured just before it arrived.
            double start = std::numeric_limits<double>::quiet_NaN();
            if (time_info != nullptr) {
                // For example, 160 frames at 16000 Hz last 0.01 s, so with a current time of 5.00
                // and no capture time the block starts at 4.99. Without any time info the start
                // stays NaN.
                start = time_info->inputBufferAdcTime > 0.0
                            ? time_info->inputBufferAdcTime
                            : time_info->currentTime - frames * stream.frame_seconds_;
            }
            stream.deliver(static_cast<const float*>(input), frames, status, start);
        }
        stream.blocks_in_progress_.fetch_sub(1);
        return paContinue;
    }

    static void on_finished(void* self) { static_cast<InputStream*>(self)->ended_.store(true); }
};

InputStream::InputStream(std::shared_ptr<PortAudioSession> session, InputDevice device,
                         int sample_rate, int channels, BlockProcessor& processor)
    : session_(std::move(session)), processor_(processor), device_(std::move(device)) {
    if (!session_->ok()) {
        throw std::runtime_error("Error initializing the audio system: " + session_->error());
    }
    frame_seconds_ = 1.0 / sample_rate;
    // 10 ms of frames, rounded down: 44100 Hz gives 441. Rates below 100 would give 0, which
    // PortAudio reads as "choose any block size", hence the minimum of 1.
    const unsigned long block_frames = sample_rate >= 100 ? sample_rate / 100 : 1;

    const auto api = PortAudioSession::api_lock();
    const StreamInput input(device_, channels);
    PaStream* stream = nullptr;
    PaError error = Pa_OpenStream(&stream, input.parameters(), nullptr, sample_rate, block_frames,
                                  paNoFlag, &InputStreamCallbacks::on_block, this);
    if (error != paNoError) {
        std::string text = "Error opening input stream: " + portaudio_error_text(error);
        if (!device_.name.empty()) {
            text += " (" + describe(device_) + " is not connected, or the sound server is away)";
        }
        throw std::runtime_error(text);
    }
    PortAudioSession::stream_opened();
    // Must come before the start, since PortAudio accepts this callback only while the stream is
    // stopped.
    Pa_SetStreamFinishedCallback(stream, &InputStreamCallbacks::on_finished);
    error = Pa_StartStream(stream);
    if (error != paNoError) {
        // The text is read before the close, because it may include PortAudio's last host error,
        // which a further call could replace. The stream is closed here because the destructor
        // does not run when a constructor throws.
        const std::string text = portaudio_error_text(error);
        Pa_CloseStream(stream);
        PortAudioSession::stream_closed();
        throw std::runtime_error("Error starting input stream: " + text);
    }
    stream_ = stream;
}

InputStream::~InputStream() {
    if (stream_ != nullptr) {
        Pa_AbortStream(stream_);
        Pa_CloseStream(stream_);
        PortAudioSession::stream_closed();
    }
}

std::string InputStream::stop_and_close() {
    if (stream_ == nullptr) {
        return {};
    }
    std::string failure;
    // Unlike the abort in the destructor, a stop lets pending buffers finish first. The close
    // below is tried even if this fails, and the earlier error is the one returned.
    PaError error = Pa_StopStream(stream_);
    if (error != paNoError) {
        failure = "Error stopping input stream: " + portaudio_error_text(error);
    }
    error = Pa_CloseStream(stream_);
    if (error != paNoError && failure.empty()) {
        failure = "Error closing input stream: " + portaudio_error_text(error);
    }
    stream_ = nullptr;
    PortAudioSession::stream_closed();
    return failure;
}

void InputStream::detach() {
    // The flag is set before the count is read. In the other order a block could find the flag
    // still down just after the count was seen as zero, and reach the processor after this
    // returned.
    detached_.store(true);
    while (blocks_in_progress_.load() != 0) {
        std::this_thread::yield();  // a block never waits for anything, so this ends soon
    }
}

double InputStream::time() const {
    return stream_ != nullptr ? Pa_GetStreamTime(stream_) : 0.0;
}

bool InputStream::in_block_on_this_thread() {
    return t_in_block;
}

// No exception may leave this method: it would pass into PortAudio's C code, and on_block() would
// skip lowering blocks_in_progress_, leaving detach() to wait forever.
void InputStream::deliver(const float* samples, unsigned long frames, unsigned long status,
                          double start_time) {
    t_in_block = true;
    try {
        processor_.process(samples, frames, status, BlockTime{start_time, frame_seconds_});
    } catch (const std::exception& e) {
        log_error("Audio block processing failed: {}", e.what());
    } catch (...) {
        log_error("Audio block processing failed.");
    }
    t_in_block = false;
}

}  // namespace parlomi::audio
