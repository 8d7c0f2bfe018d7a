/*
 * Plays one sound at a time on a worker thread that opens its own output stream, writes the
 * samples in small blocks and closes the stream again. play() and stop() hold the same mutex while
 * they join or replace the thread; the atomic stop_ is how they reach the running write loop.
 */
#include "sound_output.h"

#include "logging.h"
#include "portaudio_session.h"

#include <portaudio.h>

#include <algorithm>

namespace parlomi::audio {
namespace {

// Also sets how soon a stop is noticed, since stop_ is checked between blocks: at 16 kHz, 512
// frames are 32 ms.
constexpr unsigned long kChunkFrames = 512;

}  // namespace

SoundOutput::~SoundOutput() {
    stop();
}

void SoundOutput::stop() {
    std::lock_guard lock(mutex_);
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
    stop_ = false;
}

void SoundOutput::play(std::vector<float> samples, int sample_rate) {
    std::lock_guard lock(mutex_);
    // Must come before the join, which would otherwise wait until the old sound had played out.
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
    // Cleared only after the join: earlier, the old thread could miss the request, and left set,
    // it would end the new sound before its first block.
    stop_ = false;
    if (samples.empty() || sample_rate <= 0) {
        return;
    }
    ++played_;
    thread_ = std::thread([this, samples = std::move(samples), sample_rate]() mutable {
        run(std::move(samples), sample_rate);
    });
}

void SoundOutput::run(std::vector<float> samples, int sample_rate) {
    const auto session = PortAudioSession::acquire();
    if (!session->ok()) {
        log_warning("Could not play a sound: {}", session->error());
        return;
    }
    auto api = PortAudioSession::api_lock();
    PaStreamParameters params{};
    params.device = Pa_GetDefaultOutputDevice();
    const PaDeviceInfo* info =
        params.device == paNoDevice ? nullptr : Pa_GetDeviceInfo(params.device);
    if (info == nullptr) {
        log_warning("Could not play a sound: no output device");
        return;
    }
    params.channelCount = 1;
    params.sampleFormat = paFloat32;
    params.suggestedLatency = info->defaultLowOutputLatency;  // a cue comes at once
    PaStream* stream = nullptr;
    PaError error = Pa_OpenStream(&stream, nullptr, &params, sample_rate,
                                  paFramesPerBufferUnspecified, paNoFlag, nullptr, nullptr);
    if (error != paNoError) {
        log_warning("Could not play a sound: {}", portaudio_error_text(error));
        return;
    }
    PortAudioSession::stream_opened();
    // Released before playback, so that nobody who needs the lock waits for the length of the
    // sound.
    api.unlock();
    error = Pa_StartStream(stream);
    if (error != paNoError) {
        log_warning("Could not play a sound: {}", portaudio_error_text(error));
        Pa_CloseStream(stream);
        PortAudioSession::stream_closed();
        return;
    }
    std::size_t position = 0;
    while (position < samples.size() && !stop_) {
        const auto frames = static_cast<unsigned long>(
            std::min<std::size_t>(kChunkFrames, samples.size() - position));
        error = Pa_WriteStream(stream, samples.data() + position, frames);
        // An underflow only reports a gap before this block; the block itself is accepted, so
        // playback goes on.
        if (error != paNoError && error != paOutputUnderflowed) {
            log_warning("Sound output failed: {}", portaudio_error_text(error));
            break;
        }
        position += frames;
    }
    // Aborting discards what is still buffered, so a stopped sound falls silent without playing
    // out its tail.
    if (stop_) {
        Pa_AbortStream(stream);
    } else {
        Pa_StopStream(stream);  // lets what was written play out
    }
    Pa_CloseStream(stream);
    PortAudioSession::stream_closed();
    // A stop or a write error before the last block is written leaves position short, and the
    // sound is not counted.
    if (position >= samples.size()) {
        ++finished_;
    }
}

}  // namespace parlomi::audio
