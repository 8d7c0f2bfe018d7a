#pragma once
// PortAudio's parameters for an input stream on an InputDevice.
//
// A microphone named by its id opens as the PortAudio device of that name when there is one
// (preferring the default host API's, as several host APIs list the same microphone). On Linux
// any other name is a source of the sound server, opened through ALSA's PulseAudio device with
// the source's name ("pulse:DEVICE=..."), which PipeWire's PulseAudio server answers as well.

#include "input_device.h"

#include <portaudio.h>
#if defined(__linux__)
#include <pa_linux_alsa.h>
#endif

namespace parlomi::audio {

class StreamInput {
  public:
    // Call with PortAudioSession::api_lock() held. Throws std::runtime_error when the device
    // cannot be opened at all (no default input, an index or name that PortAudio does not
    // know).
    StreamInput(const InputDevice& device, int channels);
    StreamInput(const StreamInput&) = delete;
    StreamInput& operator=(const StreamInput&) = delete;

    // Points into this object: keep it alive while Pa_OpenStream runs.
    const PaStreamParameters* parameters() const { return &params_; }

  private:
    PaStreamParameters params_{};
#if defined(__linux__)
    PaAlsaStreamInfo alsa_{};
    std::string alsa_name_;
#endif
};

}  // namespace parlomi::audio
