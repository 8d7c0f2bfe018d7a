#pragma once
// The little Unicode the text rules need, without a Unicode library: UTF-8 to code points and
// back (malformed bytes become U+FFFD, so a rule never fails on odd input), a simple case fold
// for the scripts people dictate in with letter case (Latin, Greek, Cyrillic, Armenian), and
// which code points make up words.

#include <string>
#include <string_view>

namespace parlomi::text_rules {

std::u32string to_code_points(std::string_view utf8);
std::string to_utf8(std::u32string_view text);

// The lower-case form of a letter of the scripts above; every other code point unchanged.
char32_t fold_case(char32_t c);
std::u32string fold_case(std::u32string_view text);
// The upper-case form: the inverse of fold_case() where there is one.
char32_t upper_case(char32_t c);

// Letters, digits and the apostrophe inside words ("don't"). Ideographs, kana and Hangul count
// as words of one character each (scripts without spaces), so they are not word characters
// here: a whole-word rule may match next to them.
bool is_word_char(char32_t c);
bool is_letter(char32_t c);

}  // namespace parlomi::text_rules
