/*
 * Builds the set of callables and objects through which the bridge reaches audio devices, model
 * files, folders and GPUs. Apart from the microphone catalogue, which is created at once, the
 * entries set here are functions, so devices and paths are looked up at each call and not when the
 * set is built.
 */
#include "audio_devices.h"
#include "bridge_services.h"
#include "compute_devices.h"
#include "data_paths.h"
#include "model_presence.h"
#include "platform.h"
#include "portaudio_microphones.h"
#include "portaudio_session.h"

#include <stdexcept>

namespace parlomi {
namespace {

std::vector<AudioDeviceEntry> list_portaudio_devices() {
    const auto session = audio::PortAudioSession::acquire();
    // Throwing keeps a library that did not start apart from a machine without devices, which
    // gives an empty list.
    if (!session->ok()) {
        throw std::runtime_error(session->error());
    }
    std::vector<AudioDeviceEntry> entries;
    for (const audio::AudioDevice& device : audio::list_devices(*session)) {
        entries.push_back({device.index, device.name, device.max_input_channels});
    }
    return entries;
}

}  // namespace

BridgeServices default_bridge_services() {
    BridgeServices services;
    services.list_audio_devices = list_portaudio_devices;
    services.microphones = platform::make_microphone_catalog();
    // A platform without its own catalogue yields null; PortAudio's then stands in, so microphones
    // is set either way.
    if (!services.microphones) {
        services.microphones = std::make_shared<PortAudioMicrophones>();
    }
    services.whisper_model_present = [](const std::string& size) {
        return model_present(get_models_path(), size);
    };
    services.models_folder = get_models_path;
    services.logs_folder = [] { return get_base_path() / "logs"; };
    services.gpu_choices = [] {
        std::vector<SettingChoice> choices;
        for (const GpuDevice& device : gpu_devices()) {
            choices.push_back({device.setting_value(),
                               device.software ? device.label() + ", software" : device.label()});
        }
        return choices;
    };
    return services;
}

}  // namespace parlomi
