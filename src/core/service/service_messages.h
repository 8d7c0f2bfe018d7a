#pragma once
// The messages the service sends to its clients, with their members in protocol order.

#include "config_manager.h"

#include <string_view>

namespace parlomi {

Json state_message(std::string_view status, bool is_recording);
Json amplitude_message(double level);
Json settings_message(const Json& settings);
// The reply to a command that was refused: "type": "error", the command, and why in words.
Json error_message(std::string_view command, std::string_view reason);

}  // namespace parlomi
