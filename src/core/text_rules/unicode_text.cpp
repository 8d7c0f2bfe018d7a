/*
 * Converts between UTF-8 and code points, and answers questions of letter case and word membership
 * from fixed ranges, without a locale. Decoding accepts any bytes and marks what is malformed, so
 * such text does not come back the same from to_utf8(). The case functions map one code point to
 * one, which lets a caller use a position found in folded text in the original.
 */
#include "unicode_text.h"

namespace parlomi::text_rules {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool in(char32_t c, char32_t first, char32_t last) {
    return c >= first && c <= last;
}

}  // namespace

std::u32string to_code_points(std::string_view utf8) {
    std::u32string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        int extra = 0;
        char32_t c = 0;
        if (lead < 0x80) {
            c = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1;
            c = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            c = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
            c = lead & 0x07;
        } else {
            // Not a valid lead: a continuation byte on its own, C0 or C1 (which could only begin
            // overlong ASCII), or F5 and up.
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        // Tests that the whole sequence fits before the rest of it is read. E2 82 AC then builds
        // up as 0x2, 0x82 and 0x20AC, six more bits from each byte.
        bool ok = i + static_cast<std::size_t>(extra) < utf8.size();
        for (int k = 1; ok && k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(utf8[i + static_cast<std::size_t>(k)]);
            ok = (next & 0xC0) == 0x80;
            c = (c << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values above U+10FFFF are malformed too.
        if (ok && ((extra == 2 && (c < 0x800 || in(c, 0xD800, 0xDFFF))) ||
                   (extra == 3 && (c < 0x10000 || c > 0x10FFFF)))) {
            ok = false;
        }
        if (!ok) {
            // Only one byte is skipped, so a good character after a broken sequence is not lost:
            // E2 82 41 gives U+FFFD, U+FFFD and "A".
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        out.push_back(c);
        i += static_cast<std::size_t>(extra) + 1;
    }
    return out;
}

// Expects real code points, as to_code_points() yields them: surrogates and values above U+10FFFF
// are not checked for.
std::string to_utf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

char32_t fold_case(char32_t c) {
    // 0xD7 is the multiplication sign, which sits among the capitals; upper_case() leaves out the
    // division sign, 0xF7, in the same way.
    if (in(c, U'A', U'Z') || (in(c, 0xC0, 0xDE) && c != 0xD7)) {
        return c + 0x20;
    }
    // Latin Extended-A: upper and lower case alternate, in two runs of different parity.
    if ((in(c, 0x100, 0x137) || in(c, 0x14A, 0x177)) && c % 2 == 0) {
        return c + 1;
    }
    if ((in(c, 0x139, 0x148) || in(c, 0x179, 0x17E)) && c % 2 == 1) {
        return c + 1;
    }
    // The capital of 0xFF lies outside the Latin-1 block, so the fixed offset does not reach it.
    if (c == 0x178) {
        return 0xFF;
    }
    if (in(c, 0x391, 0x3AB) && c != 0x3A2) {  // Greek
        return c + 0x20;
    }
    if (in(c, 0x410, 0x42F)) {  // Cyrillic
        return c + 0x20;
    }
    if (in(c, 0x400, 0x40F)) {
        return c + 0x50;
    }
    if (in(c, 0x531, 0x556)) {  // Armenian
        return c + 0x30;
    }
    return c;
}

std::u32string fold_case(std::u32string_view text) {
    std::u32string out(text);
    for (char32_t& c : out) {
        c = fold_case(c);
    }
    return out;
}

char32_t upper_case(char32_t c) {
    if (in(c, U'a', U'z') || (in(c, 0xE0, 0xFE) && c != 0xF7)) {
        return c - 0x20;
    }
    // The dotless i (0x131) stays as it is, since one less would give the dotted capital I,
    // another letter.
    if ((in(c, 0x101, 0x138) || in(c, 0x14B, 0x178)) && c % 2 == 1 && c != 0x131 && c != 0x138) {
        return c - 1;
    }
    if ((in(c, 0x13A, 0x149) || in(c, 0x17A, 0x17F)) && c % 2 == 0 && c != 0x149 &&
        c != 0x17F) {
        return c - 1;
    }
    if (c == 0xFF) {
        return 0x178;
    }
    // Final sigma (0x3C2) is left alone: 0x20 less is 0x3A2, where no letter is assigned.
    if (in(c, 0x3B1, 0x3CB) && c != 0x3C2) {
        return c - 0x20;
    }
    if (in(c, 0x430, 0x44F)) {
        return c - 0x20;
    }
    if (in(c, 0x450, 0x45F)) {
        return c - 0x50;
    }
    if (in(c, 0x561, 0x586)) {
        return c - 0x30;
    }
    return c;
}

bool is_letter(char32_t c) {
    if (in(c, U'a', U'z') || in(c, U'A', U'Z')) {
        return true;
    }
    if (c < 0xC0) {
        return c == 0xAA || c == 0xB5 || c == 0xBA;
    }
    if (c == 0xD7 || c == 0xF7) {
        return false;
    }
    // Latin, IPA, Greek, Cyrillic, Armenian, Hebrew, Arabic, the Indic scripts, Thai ...
    // (punctuation blocks excluded), and the Latin additions.
    if (in(c, 0xC0, 0x2AF) || in(c, 0x370, 0x3FF) || in(c, 0x400, 0x52F) ||
        in(c, 0x531, 0x587) || in(c, 0x5D0, 0x5EA) || in(c, 0x620, 0x64A) ||
        in(c, 0x900, 0xDFF) || in(c, 0xE01, 0xE3A) || in(c, 0x1E00, 0x1FFF)) {
        return true;
    }
    return false;
}

bool is_word_char(char32_t c) {
    // Both the straight and the curly apostrophe count, so "don't" is one word either way; the
    // underscore keeps "my_name" whole.
    if (in(c, U'0', U'9') || c == U'\'' || c == 0x2019 || c == U'_') {
        return true;
    }
    // Combining marks belong to the letter before them.
    if (in(c, 0x300, 0x36F) || in(c, 0x64B, 0x65F)) {
        return true;
    }
    return is_letter(c);
}

}  // namespace parlomi::text_rules
