/*
 * Splits a hotkey string at each plus sign, turns every piece into its label and joins the labels
 * with spaced plus signs.
 */
#include "hotkey_label.h"
#include "text_utils.h"

#include <array>
#include <cctype>
#include <utility>

namespace parlomi {
namespace {

std::string label_for(std::string_view piece) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kNamed{{
        {"ctrl", "Ctrl"}, {"alt", "Alt"}, {"shift", "Shift"}, {"win", "Win"}, {"esc", "Esc"},
    }};
    std::string key = lower(trim(piece));
    for (const auto& [name, label] : kNamed) {
        if (key == name) {
            return std::string(label);
        }
    }
    // Other keys get a capital first letter only: "page up" becomes "Page up". An empty piece
    // stays empty.
    if (!key.empty()) {
        key[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(key[0])));
    }
    return key;
}

}  // namespace

std::string format_hotkey(std::string_view sequence) {
    if (sequence.empty()) {
        return "None";
    }
    std::string result;
    size_t start = 0;
    while (true) {
        const size_t plus = sequence.find('+', start);
        // For the last piece plus is npos, and substr() cuts the oversized count at the end of the
        // string.
        result += label_for(sequence.substr(start, plus - start));
        if (plus == std::string_view::npos) {
            break;
        }
        result += " + ";
        start = plus + 1;
    }
    return result;
}

}  // namespace parlomi
