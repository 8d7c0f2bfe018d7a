/*
 * Runs a mono input stream of its own just to measure loudness. start() takes a PortAudio session,
 * opens the stream under the API lock and starts it; from then on PortAudio calls on_block(),
 * which passes each non-empty block to deliver(), and that turns it into one level for the
 * callback. stop() ends the stream and lets go of the session. A non-null stream_ marks the
 * monitor as running, so it is set only once the start has succeeded.
 */
#include "input_level_monitor.h"

#include "levels.h"
#include "logging.h"
#include "portaudio_session.h"
#include "stream_input.h"

#include <portaudio.h>

#include <stdexcept>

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

bool InputLevelMonitor::start(const InputDevice& device) {
    if (stream_ != nullptr) {
        return true;
    }
    session_ = PortAudioSession::acquire();
    if (!session_->ok()) {
        log_warning("Cannot show the input level: {}", session_->error());
        session_.reset();
        return false;
    }
    PaStream* stream = nullptr;
    PaError error = paNoError;
    {
        const auto api = PortAudioSession::api_lock();
        try {
            const StreamInput input(device, 1);
            // A negative device is one of PortAudio's special values, not an index into its list,
            // so only real indexes are looked up here.
            if (input.parameters()->device >= 0 &&
                Pa_GetDeviceInfo(input.parameters()->device) == nullptr) {
                throw std::runtime_error("no such input device");
            }
            error = Pa_OpenStream(&stream, input.parameters(), nullptr, kSampleRate, kBlockFrames,
                                  paNoFlag, &InputLevelMonitorCallback::on_block, this);
        } catch (const std::exception& e) {
            log_warning("Cannot show the input level: {}", e.what());
            session_.reset();
            return false;
        }
        if (error == paNoError) {
            // Counted before the lock is let go, so that refresh_device_list() cannot find a count
            // of zero while this stream is open.
            PortAudioSession::stream_opened();
        }
    }
    if (error == paNoError) {
        error = Pa_StartStream(stream);
        if (error != paNoError) {
            Pa_CloseStream(stream);
            PortAudioSession::stream_closed();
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
    PortAudioSession::stream_closed();
    stream_ = nullptr;
    // Last, because dropping the final holder terminates PortAudio, and the stream must be closed
    // by then.
    session_.reset();
}

void InputLevelMonitor::deliver(const float* samples, unsigned long frames) {
    callback_(vad_level(block_rms(samples, frames)));
}

}  // namespace parlomi::audio
