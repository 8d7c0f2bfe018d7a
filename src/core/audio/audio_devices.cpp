/*
 * Copies PortAudio's device table and its defaults into plain structs. Both functions return
 * default values if the session is not ok, and otherwise query PortAudio while holding the lock
 * from api_lock.
 */
#include "audio_devices.h"

#include "portaudio_session.h"

#include <portaudio.h>

namespace parlomi::audio {

std::vector<AudioDevice> list_devices(const PortAudioSession& session) {
    std::vector<AudioDevice> devices;
    if (!session.ok()) {
        return devices;
    }
    const auto api = PortAudioSession::api_lock();
    const int count = Pa_GetDeviceCount();
    // A negative count, PortAudio's way of reporting an error, skips the loop and gives an empty
    // list.
    for (int i = 0; i < count; ++i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        if (info == nullptr) {
            continue;
        }
        // This name hides the lock object declared above, which stays alive until the function
        // returns.
        const PaHostApiInfo* api = Pa_GetHostApiInfo(info->hostApi);
        devices.push_back(AudioDevice{
            .index = i,
            .name = info->name != nullptr ? info->name : "",
            .host_api = api != nullptr && api->name != nullptr ? api->name : "",
            .max_input_channels = info->maxInputChannels,
            .max_output_channels = info->maxOutputChannels,
            .default_low_input_latency = info->defaultLowInputLatency,
            .default_low_output_latency = info->defaultLowOutputLatency,
            .default_high_input_latency = info->defaultHighInputLatency,
            .default_high_output_latency = info->defaultHighOutputLatency,
            .default_sample_rate = info->defaultSampleRate,
        });
    }
    return devices;
}

DeviceDefaults device_defaults(const PortAudioSession& session) {
    DeviceDefaults defaults;
    if (!session.ok()) {
        return defaults;
    }
    const auto api = PortAudioSession::api_lock();
    const PaDeviceIndex input = Pa_GetDefaultInputDevice();
    defaults.input = input == paNoDevice ? -1 : input;
    // Without a default host API the lookup returns null and the name stays empty.
    const PaHostApiInfo* host = Pa_GetHostApiInfo(Pa_GetDefaultHostApi());
    if (host != nullptr && host->name != nullptr) {
        defaults.host_api = host->name;
    }
    return defaults;
}

}  // namespace parlomi::audio
