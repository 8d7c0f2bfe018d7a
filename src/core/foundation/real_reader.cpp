/*
 * Turns a JSON value into a double, and a double into text. Numbers and booleans convert directly,
 * while strings go through a parser that trims blanks, takes off one sign and lets from_chars read
 * the rest, which must be used up entirely. A value without a number gives an empty result, and
 * setting_as_real puts its fallback there.
 */
#include "real_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

namespace parlomi {
namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// For text that from_chars found out of range: whether it is too large (Python gives infinity)
// rather than too small (Python gives zero).
bool overflows(std::string_view text) {
    // "1e999" has no minus after the e and counts as too large, "1e-999" as too small; without an
    // exponent, a nonzero digit before the point decides.
    const auto exponent = text.find_first_of("eE");
    if (exponent != std::string_view::npos) {
        return exponent + 1 >= text.size() || text[exponent + 1] != '-';
    }
    return text.substr(0, text.find('.')).find_first_not_of('0') != std::string_view::npos;
}

std::optional<double> parse_real(std::string_view text) {
    while (!text.empty() && is_space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_space(text.back())) {
        text.remove_suffix(1);
    }
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // from_chars takes no sign of its own here, so "+-1" and "--1" stay invalid.
    if (text.empty() || text.front() == '+' || text.front() == '-') {
        return std::nullopt;
    }
    double value = 0.0;
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    // Tested before the error, because from_chars moves end past the whole number even when it is
    // out of range; "1.5x" stops at the x and is refused.
    if (end != text.data() + text.size()) {
        return std::nullopt;
    }
    if (error == std::errc::result_out_of_range) {
        value = overflows(text) ? HUGE_VAL : 0.0;
    } else if (error != std::errc() || text.find('(') != std::string_view::npos) {
        return std::nullopt;  // "nan(...)" is C syntax, not a Python number
    }
    return negative ? -value : value;
}

}  // namespace

std::optional<double> json_to_real(const Json& value) {
    switch (value.type()) {
        case Json::value_t::number_float:
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return value.get<double>();
        case Json::value_t::boolean:
            return value.get<bool>() ? 1.0 : 0.0;
        case Json::value_t::string:
            return parse_real(value.get_ref<const std::string&>());
        default:
            return std::nullopt;
    }
}

double setting_as_real(const Json& value, double fallback) {
    // The text "nan" is a value too, so it yields NaN and not the fallback.
    return json_to_real(value).value_or(fallback);
}

std::string format_real(double value) {
    std::string text = fmt::format("{}", value);
    // "3" becomes "3.0", while the point, the e or the letters in "0.5", "1e-05" and "inf" leave
    // those as they are.
    const bool plain_integer = std::all_of(
        text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || c == '-'; });
    if (plain_integer) {
        text += ".0";
    }
    return text;
}

}  // namespace parlomi
