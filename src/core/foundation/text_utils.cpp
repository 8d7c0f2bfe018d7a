/*
 * Trims white space and lowers case byte by byte with the C character functions, returning new
 * strings.
 */
#include "text_utils.h"

#include <algorithm>
#include <cctype>

namespace parlomi {

std::string trim(std::string_view text) {
    // The cast matters: std::isspace is undefined for a negative char, which bytes above 0x7F are
    // where char is signed.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    return std::string(text);
}

std::string lower(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

}  // namespace parlomi
