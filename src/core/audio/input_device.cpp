/*
 * Converts the JSON value of the microphone setting into an InputDevice that holds an index, a
 * name or neither, and words such a device for messages.
 */
#include "input_device.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace parlomi::audio {

InputDevice input_device_of(const Json& setting) {
    if (setting.is_null()) {
        return {};
    }
    if (setting.is_string()) {
        return InputDevice{.index = std::nullopt, .name = setting.get<std::string>()};
    }
    if (setting.is_number()) {
        const double index = setting.get<double>();
        // NaN fails the whole-number test and infinities fail the range test, which also keeps the
        // cast to int defined. So 3.0 gives device 3, while 3.5 falls through to the throw.
        if (index == std::floor(index) && index >= std::numeric_limits<int>::min() &&
            index <= std::numeric_limits<int>::max()) {
            return InputDevice{.index = static_cast<int>(index), .name = {}};
        }
    }
    throw std::runtime_error("the setting input_device is not a device index: " + setting.dump());
}

std::string describe(const InputDevice& device) {
    if (device.index) {
        return "device " + std::to_string(*device.index);
    }
    if (!device.name.empty()) {
        return "the microphone \"" + device.name + "\"";
    }
    return "the system's default input";
}

}  // namespace parlomi::audio
