#include "dictation_spacing.h"

#include <cstring>

namespace parlomi {

namespace {

bool is_space(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Characters that attach to the word before them (or open nothing new): no space goes before.
bool starts_attached(const std::string& text) {
    const auto c = static_cast<unsigned char>(text.front());
    if (is_space(c) || std::strchr(".,;:!?)]}%'\"", c) != nullptr) {
        return true;
    }
    // Common punctuation outside ASCII: the ellipsis, closing quotes, the full-width stops.
    for (const char* mark : {"\u2026", "\u2019", "\u201d", "\u00bb", "\u3002", "\uff0c"}) {
        if (text.rfind(mark, 0) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::string DictationSpacing::joined(WindowId window, const std::string& text) const {
    if (text.empty() || window == 0 || window != last_window_ || last_ended_with_space_ ||
        starts_attached(text)) {
        return text;
    }
    return " " + text;
}

void DictationSpacing::delivered(WindowId window, const std::string& text) {
    if (text.empty()) {
        return;
    }
    last_window_ = window;
    last_ended_with_space_ = is_space(static_cast<unsigned char>(text.back()));
}

}  // namespace parlomi
