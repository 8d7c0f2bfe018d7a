#pragma once
// The messages the service sends to its clients, with their members in protocol order.

#include "config_manager.h"

#include <string_view>

namespace parlomi {

Json state_message(std::string_view status, bool is_recording);
Json amplitude_message(double level);
Json settings_message(const Json& settings);

}  // namespace parlomi
