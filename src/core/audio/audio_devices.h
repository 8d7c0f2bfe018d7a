#pragma once
// The audio system's list of all devices, input and output, as PortAudio reports them. A
// device's position in the list is its index, the value the setting input_device holds.

#include <string>
#include <vector>

namespace parlomi::audio {

class PortAudioSession;

struct AudioDevice {
    int index = 0;
    std::string name;
    std::string host_api;
    int max_input_channels = 0;
    int max_output_channels = 0;
    double default_low_input_latency = 0.0;  // seconds
    double default_low_output_latency = 0.0;
    double default_high_input_latency = 0.0;
    double default_high_output_latency = 0.0;
    double default_sample_rate = 0.0;
};

// Empty when the session could not initialise PortAudio.
std::vector<AudioDevice> list_devices(const PortAudioSession& session);

struct DeviceDefaults {
    int input = -1;        // the default input's index; -1 when there is none
    std::string host_api;  // the default host API's name
};
DeviceDefaults device_defaults(const PortAudioSession& session);

}  // namespace parlomi::audio
