#pragma once
// UTF-8 decoding and UTF-16 encoding for text handed to the system.

#include <string>
#include <string_view>

namespace parlomi::platform {

// The code points of UTF-8 text. Throws platform::Error at the first malformed sequence
// (overlong forms, surrogates and values above U+10FFFF included).
std::u32string decode_utf8(std::string_view text);

// UTF-16 code units of code points (surrogate pairs above U+FFFF).
std::u16string encode_utf16(std::u32string_view text);

}  // namespace parlomi::platform
