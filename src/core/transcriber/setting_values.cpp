/*
 * Turns loosely typed JSON settings into a number, a flag, a text or a task name, leaving the
 * stored value as it is. Only the number conversion refuses a value, by throwing with the key and
 * the value in the message. A task that is not known falls back to a default and is reported
 * through an out parameter instead.
 */
#include "setting_values.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace parlomi {

namespace {

std::string trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    return std::string(text);
}

[[noreturn]] void not_whole(const Json& value, std::string_view key) {
    throw std::invalid_argument(std::string(key) + " must be a whole number, got " + value.dump());
}

}  // namespace

int setting_as_whole_number(const Json& value, std::string_view key) {
    if (value.is_number_integer()) {
        const auto n = value.get<long long>();
        if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max()) {
            not_whole(value, key);
        }
        return static_cast<int>(n);
    }
    if (value.is_number_float()) {
        // The range is tested on the truncated value and before the cast, which is undefined for a
        // double that does not fit: 3.9 gives 3, and 2147483647.9 still passes.
        const double truncated = std::trunc(value.get<double>());
        if (!std::isfinite(truncated) || truncated < std::numeric_limits<int>::min() ||
            truncated > std::numeric_limits<int>::max()) {
            not_whole(value, key);
        }
        return static_cast<int>(truncated);
    }
    if (value.is_string()) {
        std::string text = trim(value.get<std::string>());
        // from_chars() does not take a leading plus.
        if (!text.empty() && text.front() == '+') {
            text.erase(0, 1);
        }
        int n = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
        // The whole text must be used up, so "12 s" and "3.9" are refused as text although the
        // number 3.9 is accepted.
        if (!text.empty() && error == std::errc() && end == text.data() + text.size()) {
            return n;
        }
    }
    not_whole(value, key);
}

bool setting_as_flag(const Json& value) {
    if (value.is_boolean()) {
        return value.get<bool>();
    }
    if (value.is_number()) {
        return value.get<double>() != 0.0;
    }
    if (value.is_string()) {
        // Any text that is not empty counts as true, "false" and "0" included.
        return !value.get<std::string>().empty();
    }
    return !value.is_null() && !value.empty();
}

std::string setting_as_text(const Json& value) {
    if (value.is_string()) {
        return value.get<std::string>();
    }
    return value.is_null() ? std::string() : value.dump();
}

std::string choose_task(const std::optional<std::string>& argument, const Json& setting,
                        std::optional<std::string>& invalid) {
    // Cleared first, so a caller that reuses the variable does not see the result of an earlier
    // call.
    invalid.reset();
    const std::string raw = argument && !argument->empty() ? *argument : setting_as_text(setting);
    if (raw.empty()) {
        return "transcribe";
    }
    std::string task = trim(raw);
    std::transform(task.begin(), task.end(), task.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (task != "transcribe" && task != "translate") {
        invalid = task;
        return "transcribe";
    }
    return task;
}

}  // namespace parlomi
