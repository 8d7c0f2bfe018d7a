#include "input_stream.h"

#include "block_processor.h"
#include "logging.h"
#include "portaudio_session.h"
#include "stream_status.h"

#include <portaudio.h>

#include <stdexcept>
#include <thread>
#include <utility>

namespace parlomi::audio {
namespace {

static_assert(kInputUnderflow == paInputUnderflow && kInputOverflow == paInputOverflow &&
              kOutputUnderflow == paOutputUnderflow && kOutputOverflow == paOutputOverflow &&
              kPrimingOutput == paPrimingOutput);

thread_local bool t_in_block = false;

}  // namespace

struct InputStreamCallbacks {
    static int on_block(const void* input, void* /*output*/, unsigned long frames,
                        const PaStreamCallbackTimeInfo* /*time_info*/, PaStreamCallbackFlags status,
                        void* self) {
        auto& stream = *static_cast<InputStream*>(self);
        // Pairs with detach(): either this sees the flag, or detach() sees the count.
        stream.blocks_in_progress_.fetch_add(1);
        if (stream.detached_.load()) {
            stream.blocks_in_progress_.fetch_sub(1);
            return paAbort;
        }
        if (input != nullptr) {
            stream.deliver(static_cast<const float*>(input), frames, status);
        }
        stream.blocks_in_progress_.fetch_sub(1);
        return paContinue;
    }

    static void on_finished(void* self) { static_cast<InputStream*>(self)->ended_.store(true); }
};

InputStream::InputStream(std::shared_ptr<PortAudioSession> session, std::optional<int> device,
                         int sample_rate, int channels, BlockProcessor& processor)
    : session_(std::move(session)), processor_(processor) {
    if (!session_->ok()) {
        throw std::runtime_error("Error initializing the audio system: " + session_->error());
    }
    PaStreamParameters params{};
    params.device = device ? *device : Pa_GetDefaultInputDevice();
    if (!device && params.device == paNoDevice) {
        throw std::runtime_error("Error opening input stream: no default input device");
    }
    params.channelCount = channels;
    params.sampleFormat = paFloat32;
    const PaDeviceInfo* info = Pa_GetDeviceInfo(params.device);  // null for a bad index
    params.suggestedLatency = info != nullptr ? info->defaultHighInputLatency : 0.0;

    PaStream* stream = nullptr;
    PaError error =
        Pa_OpenStream(&stream, &params, nullptr, sample_rate, paFramesPerBufferUnspecified,
                      paNoFlag, &InputStreamCallbacks::on_block, this);
    if (error != paNoError) {
        throw std::runtime_error("Error opening input stream: " + portaudio_error_text(error));
    }
    Pa_SetStreamFinishedCallback(stream, &InputStreamCallbacks::on_finished);
    error = Pa_StartStream(stream);
    if (error != paNoError) {
        const std::string text = portaudio_error_text(error);
        Pa_CloseStream(stream);
        throw std::runtime_error("Error starting input stream: " + text);
    }
    stream_ = stream;
}

InputStream::~InputStream() {
    if (stream_ != nullptr) {
        Pa_AbortStream(stream_);
        Pa_CloseStream(stream_);
    }
}

std::string InputStream::stop_and_close() {
    if (stream_ == nullptr) {
        return {};
    }
    std::string failure;
    PaError error = Pa_StopStream(stream_);
    if (error != paNoError) {
        failure = "Error stopping input stream: " + portaudio_error_text(error);
    }
    error = Pa_CloseStream(stream_);
    if (error != paNoError && failure.empty()) {
        failure = "Error closing input stream: " + portaudio_error_text(error);
    }
    stream_ = nullptr;
    return failure;
}

void InputStream::detach() {
    detached_.store(true);
    while (blocks_in_progress_.load() != 0) {
        std::this_thread::yield();  // a block never waits for anything, so this ends soon
    }
}

bool InputStream::in_block_on_this_thread() {
    return t_in_block;
}

void InputStream::deliver(const float* samples, unsigned long frames, unsigned long status) {
    t_in_block = true;
    try {
        processor_.process(samples, frames, status);
    } catch (const std::exception& e) {
        log_error("Audio block processing failed: {}", e.what());
    } catch (...) {
        log_error("Audio block processing failed.");
    }
    t_in_block = false;
}

}  // namespace parlomi::audio
