#pragma once
// The channel's JSON text: one line, ", " between members and elements, ": " after each key,
// members in the object's own order, every character outside ASCII as a \u escape.

#include "config_manager.h"

#include <string>

namespace parlomi {

std::string to_wire_json(const Json& value);

}  // namespace parlomi
