/*
 * Lists the inputs of the default host API afresh on each call and marks the default one.
 */
#include "portaudio_microphones.h"

#include "audio_devices.h"
#include "portaudio_session.h"

#include <stdexcept>

namespace parlomi {

std::vector<platform::Microphone> PortAudioMicrophones::list() {
    const auto session = audio::PortAudioSession::acquire();
    if (!session->ok()) {
        throw std::runtime_error(session->error());
    }
    audio::PortAudioSession::refresh_device_list();
    // Defaults and devices are both read after the refresh, so that their indices belong to the
    // same list.
    const audio::DeviceDefaults defaults = audio::device_defaults(*session);
    std::vector<platform::Microphone> microphones;
    for (const audio::AudioDevice& device : audio::list_devices(*session)) {
        // PortAudio lists a device once per host API; without this check a microphone could appear
        // several times.
        if (device.max_input_channels <= 0 || device.host_api != defaults.host_api) {
            continue;
        }
        microphones.push_back(
            {.id = device.name, .name = device.name, .is_default = device.index == defaults.input});
    }
    return microphones;
}

}  // namespace parlomi
