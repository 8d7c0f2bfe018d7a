#include "input_level_monitor.h"

#include "levels.h"
#include "logging.h"
#include "portaudio_session.h"

#include <portaudio.h>

namespace parlomi::audio {

struct InputLevelMonitorCallback {
    static int on_block(const void* input, void*, unsigned long frames,
                        const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void* self) {
        if (input != nullptr && frames > 0) {
            static_cast<InputLevelMonitor*>(self)->deliver(static_cast<const float*>(input),
                                                           frames);
        }
        return paContinue;
    }
};

InputLevelMonitor::InputLevelMonitor(LevelCallback callback) : callback_(std::move(callback)) {}

InputLevelMonitor::~InputLevelMonitor() {
    stop();
}

bool InputLevelMonitor::start(std::optional<int> device) {
    if (stream_ != nullptr) {
        return true;
    }
    session_ = PortAudioSession::acquire();
    if (!session_->ok()) {
        log_warning("Cannot show the input level: {}", session_->error());
        session_.reset();
        return false;
    }
    PaStreamParameters params{};
    params.device = device ? *device : Pa_GetDefaultInputDevice();
    const PaDeviceInfo* info =
        params.device == paNoDevice ? nullptr : Pa_GetDeviceInfo(params.device);
    if (info == nullptr) {
        log_warning("Cannot show the input level: no such input device");
        session_.reset();
        return false;
    }
    params.channelCount = 1;
    params.sampleFormat = paFloat32;
    params.suggestedLatency = info->defaultLowInputLatency;
    PaStream* stream = nullptr;
    PaError error = Pa_OpenStream(&stream, &params, nullptr, kSampleRate, kBlockFrames, paNoFlag,
                                  &InputLevelMonitorCallback::on_block, this);
    if (error == paNoError) {
        error = Pa_StartStream(stream);
        if (error != paNoError) {
            Pa_CloseStream(stream);
        }
    }
    if (error != paNoError) {
        log_warning("Cannot show the input level: {}", portaudio_error_text(error));
        session_.reset();
        return false;
    }
    stream_ = stream;
    return true;
}

void InputLevelMonitor::stop() {
    if (stream_ == nullptr) {
        return;
    }
    Pa_AbortStream(stream_);
    Pa_CloseStream(stream_);
    stream_ = nullptr;
    session_.reset();
}

void InputLevelMonitor::deliver(const float* samples, unsigned long frames) {
    callback_(vad_level(block_rms(samples, frames)));
}

}  // namespace parlomi::audio
