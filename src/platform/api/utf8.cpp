/*
 * Converts text in two steps that meet at UTF-32: strict UTF-8 decoding, then UTF-16 encoding,
 * which checks nothing and relies on valid code points.
 */
#include "utf8.h"

#include "platform_error.h"

namespace parlomi::platform {

std::u32string decode_utf8(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        int length = 0;
        char32_t cp = 0;
        // Smallest value that needs this length; anything below it is an overlong form. C0 AF
        // decodes to 0x2F, under 0x80, and is refused.
        char32_t minimum = 0;
        if (lead < 0x80) {
            length = 1;
            cp = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            cp = lead & 0x1F;
            minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            cp = lead & 0x0F;
            minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            cp = lead & 0x07;
            minimum = 0x10000;
        } else {
            throw Error("text is not valid UTF-8 (byte " + std::to_string(i) + ")");
        }
        // Checked before the continuation bytes are read, so the loop below stays inside the text.
        if (i + static_cast<std::size_t>(length) > text.size()) {
            throw Error("text is not valid UTF-8 (truncated at byte " + std::to_string(i) + ")");
        }
        for (int k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            if ((next & 0xC0) != 0x80) {
                throw Error("text is not valid UTF-8 (byte " + std::to_string(i) + ")");
            }
            // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
            cp = (cp << 6) | (next & 0x3F);
        }
        if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            throw Error("text is not valid UTF-8 (byte " + std::to_string(i) + ")");
        }
        out.push_back(cp);
        i += static_cast<std::size_t>(length);
    }
    return out;
}

std::u16string encode_utf16(std::u32string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (char32_t cp : text) {
        if (cp >= 0x10000) {
            // The remaining 20 bits are split in halves: U+1F600 leaves 0xF600, giving 0xD83D and
            // 0xDE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

}  // namespace parlomi::platform
