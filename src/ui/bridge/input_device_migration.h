#pragma once
// Older versions stored the microphone as a position in the audio library's device list. Once
// the microphones are listed by name, such a value is carried over to the microphone it named:
// the library's routes to the sound server's default ("default", "pulse", ...) become the
// system's default (null), a device whose name is a microphone's id or name becomes that id.

#include "audio_device_cache.h"
#include "default_settings.h"

#include <optional>
#include <vector>

namespace parlomi {

// The value that now names what `stored` named; none when it stays as it is (not a position,
// no device there, or no microphone of that name).
std::optional<Json> carried_over_input_device(const Json& stored,
                                              const std::vector<AudioDeviceEntry>& library,
                                              const std::vector<platform::Microphone>& microphones);

}  // namespace parlomi
