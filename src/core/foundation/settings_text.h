#pragma once
// The text of settings.json: writing the mapping and reading it back.

#include "default_settings.h"

#include <string>
#include <string_view>
#include <vector>

namespace parlomi {

// The settings file text: 4-space indentation, members in order, ASCII only (\u escapes),
// no line break at the end.
std::string serialize_settings(const Json& data);

// Parses settings file text. Throws std::runtime_error (or a nlohmann parse error) when the text
// is not a JSON object or begins with a byte-order mark. A member whose value nests more than
// kMaxSettingNesting levels deep is left out (never built); its key goes to `too_deep`.
Json parse_settings(std::string_view text, std::vector<std::string>* too_deep = nullptr);

// Equality as the store uses it: by value, so 5 equals 5.0; null equals only null.
bool settings_values_equal(const Json& a, const Json& b);

}  // namespace parlomi
