#include "stream_input.h"

#include <stdexcept>
#include <string>

namespace parlomi::audio {
namespace {

// The input device called `name`, in the default host API if it has one; paNoDevice if none.
PaDeviceIndex input_named(const std::string& name) {
    const PaHostApiIndex preferred = Pa_GetDefaultHostApi();
    PaDeviceIndex found = paNoDevice;
    const PaDeviceIndex count = Pa_GetDeviceCount();
    for (PaDeviceIndex i = 0; i < count; ++i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        if (info == nullptr || info->maxInputChannels <= 0 || info->name == nullptr ||
            name != info->name) {
            continue;
        }
        if (info->hostApi == preferred) {
            return i;
        }
        if (found == paNoDevice) {
            found = i;
        }
    }
    return found;
}

#if defined(__linux__)
// An ALSA argument in double quotes, so that dots, commas and spaces in it stay in it.
std::string alsa_quoted(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted + "\"";
}
#endif

}  // namespace

StreamInput::StreamInput(const InputDevice& device, int channels) {
    params_.channelCount = channels;
    params_.sampleFormat = paFloat32;
    if (device.system_default()) {
        params_.device = Pa_GetDefaultInputDevice();
        if (params_.device == paNoDevice) {
            throw std::runtime_error("Error opening input stream: no default input device");
        }
    } else if (device.index) {
        params_.device = *device.index;
    } else {
        params_.device = input_named(device.name);
    }
    if (params_.device == paNoDevice) {
#if defined(__linux__)
        // A source of the sound server: ALSA's PulseAudio device opens it by its name.
        alsa_name_ = "pulse:DEVICE=" + alsa_quoted(device.name);
        PaAlsa_InitializeStreamInfo(&alsa_);
        alsa_.deviceString = alsa_name_.c_str();
        params_.device = paUseHostApiSpecificDeviceSpecification;
        params_.hostApiSpecificStreamInfo = &alsa_;
        params_.suggestedLatency = 0.02;  // what the PulseAudio device has as its low latency
        return;
#else
        throw std::runtime_error("Error opening input stream: no microphone called \"" +
                                 device.name + "\" is connected");
#endif
    }
    const PaDeviceInfo* info = Pa_GetDeviceInfo(params_.device);  // null for a bad index
    params_.suggestedLatency = info != nullptr ? info->defaultLowInputLatency : 0.0;
}

}  // namespace parlomi::audio
