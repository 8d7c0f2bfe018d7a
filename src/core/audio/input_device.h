#pragma once
// Which microphone a value of the setting input_device names, and how PortAudio opens it.
//
// The setting holds null (the system's default input, which follows the desktop's choice), a
// microphone's id as the microphone list gives it (a text: the sound server's name of a source
// on Linux, the device's name where PortAudio's names are the devices' own), or, as older
// versions stored it, a whole number: a position in PortAudio's device list.

#include "default_settings.h"

#include <optional>
#include <string>

namespace parlomi::audio {

struct InputDevice {
    std::optional<int> index;  // a position in PortAudio's list
    std::string name;          // a microphone's id
    // Neither: the system's default input.
    bool system_default() const { return !index && name.empty(); }
    bool operator==(const InputDevice&) const = default;
};

// Throws std::runtime_error for a value that names no microphone in any of the forms above.
InputDevice input_device_of(const Json& setting);

// For messages: "the system's default input", "device 3", "the microphone \"vmic\"".
std::string describe(const InputDevice& device);

}  // namespace parlomi::audio
