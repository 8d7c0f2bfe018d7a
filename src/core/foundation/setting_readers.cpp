/*
 * Reads loosely typed settings as flags, whole numbers, reals and text. The setting_as_ functions
 * work on a Json value alone; the read_ functions fetch the stored value from the config and pass
 * it through them, and those for numbers and text fall back to the key's default. A value that is
 * not a whole number makes setting_as_whole_number throw, which its _or form turns into the
 * fallback. choose_task uses the text reader when no argument is given.
 */
#include "setting_readers.h"

#include "text_utils.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace parlomi {

namespace {

// The key's default as the readers' fallback: its own type when it has one.
const Json& default_of(std::string_view key) {
    // Static, because a reference to it is returned for unknown keys.
    static const Json null_value;
    const Json& table = default_settings();
    const auto it = table.find(key);
    return it == table.end() ? null_value : *it;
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
        // Truncating first lets 2147483647.9 pass as 2147483647; NaN and infinity survive trunc
        // and are refused below, since casting them to int is undefined.
        const double truncated = std::trunc(value.get<double>());
        if (!std::isfinite(truncated) || truncated < std::numeric_limits<int>::min() ||
            truncated > std::numeric_limits<int>::max()) {
            not_whole(value, key);
        }
        return static_cast<int>(truncated);
    }
    if (value.is_string()) {
        std::string text = trim(value.get<std::string>());
        // from_chars accepts a minus but no plus.
        if (!text.empty() && text.front() == '+') {
            text.erase(0, 1);
        }
        int n = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
        // The end test refuses "5.5", which parses as 5 and stops at the point.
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
        // Any characters count as true, even "false" and "0".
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

int setting_as_whole_number_or(const Json& value, int fallback) {
    try {
        return setting_as_whole_number(value, "");
    } catch (const std::invalid_argument&) {
        return fallback;
    }
}

std::string setting_as_text_or(const Json& value, const std::string& fallback) {
    std::string text = setting_as_text(value);
    return text.empty() ? fallback : text;
}

bool read_flag(const ConfigManager& config, std::string_view key) {
    return setting_as_flag(config.get(key));
}

int read_whole_number(const ConfigManager& config, std::string_view key) {
    const Json& fallback = default_of(key);
    // The default is converted before the stored value is judged, so a numeric default outside the
    // range of int would throw even when the stored value is good.
    return setting_as_whole_number_or(
        config.get(key), fallback.is_number() ? setting_as_whole_number(fallback, key) : 0);
}

double read_real(const ConfigManager& config, std::string_view key) {
    const Json& fallback = default_of(key);
    return setting_as_real(config.get(key), setting_as_real(fallback, 0.0));
}

std::string read_text(const ConfigManager& config, std::string_view key) {
    return setting_as_text_or(config.get(key), setting_as_text(default_of(key)));
}

std::string choose_task(const std::optional<std::string>& argument, const Json& setting,
                        std::optional<std::string>& invalid) {
    // Cleared first, so that a value left from an earlier call cannot pass for this one's.
    invalid.reset();
    // A non-empty argument wins even when it names no valid task; the setting is not tried then.
    // Blanks alone are not empty here, so " " trims to "" and is reported through invalid.
    const std::string raw = argument && !argument->empty() ? *argument : setting_as_text(setting);
    if (raw.empty()) {
        return "transcribe";
    }
    const std::string task = lower(trim(raw));
    if (task != "transcribe" && task != "translate") {
        invalid = task;
        return "transcribe";
    }
    return task;
}

}  // namespace parlomi
