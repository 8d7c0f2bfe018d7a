/*
 * Finds the library device at the stored position, then looks for its name among the default
 * routes and after that among the microphones' ids and names.
 */
#include "input_device_migration.h"

#include <array>
#include <string_view>

namespace parlomi {
namespace {

// ALSA's devices that lead to the sound server's default source.
constexpr std::array<std::string_view, 4> kDefaultRoutes{"default", "sysdefault", "pulse",
                                                         "pipewire"};

}  // namespace

std::optional<Json> carried_over_input_device(
    const Json& stored, const std::vector<AudioDeviceEntry>& library,
    const std::vector<platform::Microphone>& microphones) {
    // A carried-over value is null or a text, so it stops here when the next listing calls this
    // again.
    if (!stored.is_number_integer() || microphones.empty()) {
        return std::nullopt;
    }
    const auto index = stored.get<long long>();
    for (const AudioDeviceEntry& device : library) {
        if (device.index != index || device.max_input_channels <= 0) {
            continue;
        }
        for (const std::string_view route : kDefaultRoutes) {
            if (device.name == route) {
                // A filled optional holding null: the setting changes to the system's default,
                // whereas nullopt leaves it alone.
                return Json(nullptr);
            }
        }
        for (const platform::Microphone& microphone : microphones) {
            if (microphone.id == device.name || microphone.name == device.name) {
                return Json(microphone.id);
            }
        }
        // The position is found but names no current microphone, so searching further is
        // pointless.
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace parlomi
