#include "setting_limits.h"

#include "settings_schema.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace parlomi {

namespace {

// The number of characters in `text` when it is valid UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF), else nothing: the file is written as ASCII with \u escapes, which
// cannot hold broken text.
std::optional<std::size_t> utf8_length(std::string_view text) {
    std::size_t chars = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        std::uint32_t code = 0;
        if (lead < 0x80) {
            code = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1;
            code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3;
            code = lead & 0x07;
        } else {
            return std::nullopt;
        }
        if (i + extra >= text.size()) {
            return std::nullopt;  // cut inside a character
        }
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return std::nullopt;
            }
            code = (code << 6) | (next & 0x3F);
        }
        static constexpr std::uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
        if (code < kSmallest[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return std::nullopt;
        }
        i += extra + 1;
        ++chars;
    }
    return chars;
}

std::size_t text_bound(std::string_view key) {
    return key == setting::kInitialPrompt ? kMaxInitialPromptChars : kMaxSettingTextChars;
}

}  // namespace

bool is_known_setting(std::string_view key) {
    return default_settings().contains(key);
}

std::string shortened_for_display(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) {
        return std::string(text);
    }
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
        --cut;  // not inside a character
    }
    return std::string(text.substr(0, cut)) + "...";
}

std::optional<std::string> setting_refusal(std::string_view key, const Json& value) {
    if (!is_known_setting(key)) {
        return "unknown setting \"" + shortened_for_display(key) + "\"";
    }
    const std::size_t max_chars = text_bound(key);
    const std::string too_large =
        "a value larger than " + std::to_string(kMaxSettingBytes) + " bytes";
    // Depth-first over the value with an explicit stack: a value of any depth or width is
    // checked without recursion, and the walk stops at the first bound it crosses. Every node
    // counts one byte when it is reached, so a wide list stops the walk early too.
    std::size_t bytes = 1;
    std::vector<std::pair<const Json*, int>> pending{{&value, 0}};
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        if (node->is_string()) {
            const auto& text = node->get_ref<const std::string&>();
            const auto chars = utf8_length(text);
            if (!chars) {
                return std::string("a text that is not valid UTF-8");
            }
            if (*chars > max_chars) {
                return "a text longer than " + std::to_string(max_chars) + " characters";
            }
            bytes += text.size();
        } else if (node->is_binary()) {
            return std::string("binary data");
        } else if (node->is_structured()) {
            if (depth + 1 > kMaxSettingNesting) {
                return "nested more than " + std::to_string(kMaxSettingNesting) + " levels deep";
            }
            for (auto it = node->begin(); it != node->end() && bytes <= kMaxSettingBytes; ++it) {
                if (node->is_object()) {
                    const auto key_chars = utf8_length(it.key());
                    if (!key_chars) {
                        return std::string("a text that is not valid UTF-8");
                    }
                    bytes += it.key().size();
                }
                bytes += 1;
                pending.emplace_back(&*it, depth + 1);
            }
        }
        if (bytes > kMaxSettingBytes) {
            return too_large;
        }
    }
    return std::nullopt;
}

}  // namespace parlomi
