#pragma once
// How the shell reads the settings it applies itself: a value of the wrong type counts as the
// fallback, so a hand-edited settings file never stops the application.

#include "default_settings.h"

#include <string>

namespace parlomi::shell_settings {

inline bool flag(const Json& value, bool fallback = false) {
    return value.is_boolean() ? value.get<bool>() : fallback;
}

inline std::string text(const Json& value, const std::string& fallback = {}) {
    return value.is_string() ? value.get<std::string>() : fallback;
}

inline int whole_number(const Json& value, int fallback = 0) {
    return value.is_number() ? static_cast<int>(value.get<double>()) : fallback;
}

}  // namespace parlomi::shell_settings
