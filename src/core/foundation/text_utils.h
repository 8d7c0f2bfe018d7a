#pragma once
// Small text helpers shared by every layer (ASCII rules: settings, key names and language codes
// are ASCII).

#include <string>
#include <string_view>

namespace parlomi {

// `text` without leading and trailing white space.
std::string trim(std::string_view text);

// `text` with A-Z turned into a-z.
std::string lower(std::string_view text);

}  // namespace parlomi
