#pragma once

#include <nlohmann/json.hpp>

namespace parlomi {

using Json = nlohmann::ordered_json;

// The known settings keys, in their file order, with their defaults.
const Json& default_settings();

}  // namespace parlomi
