#pragma once
// What the settings store accepts. Only the known keys (those of default_settings()) are
// stored, and a value is bounded in nesting, size and text length: every setting is a plain
// value, so a value built to exhaust the stack (a list nested 100,000 deep), the disk or the
// decoder (a prompt of a megabyte) never reaches the mapping, the file or a reader.

#include "default_settings.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace parlomi {

// Lists and objects inside a value, counted from the value itself (a plain value is 0). No
// setting holds either; a little room is left for readers that may one day take one.
inline constexpr int kMaxSettingNesting = 8;

// The bytes a value takes, counting each text by its UTF-8 length (a rough measure of the
// file it makes), at most.
inline constexpr std::size_t kMaxSettingBytes = 16 * 1024;

// Characters of one text inside a value, unless the key has a bound of its own.
inline constexpr std::size_t kMaxSettingTextChars = 1024;

// Characters of `initial_prompt`. The decoder keeps at most the last 223 prompt tokens (half its
// 448-token text window, less the start-of-prompt token) and cuts everything before them. Text
// averages about four characters a token, so 2,000 characters hold more than the decoder can
// ever use; beyond that only the tokenizer's work grows (with the square of the length).
inline constexpr std::size_t kMaxInitialPromptChars = 2000;

// Longest settings.json read at start: far above the largest file that the bounds above allow
// (some forty keys of 16 KB), far below what would stall the start.
inline constexpr std::size_t kMaxSettingsFileBytes = 1024 * 1024;

// Whether `key` is one of the known settings keys.
bool is_known_setting(std::string_view key);

// Why `value` may not be stored under `key`, or nothing when it may. Checks the key first, then
// walks the value without recursion, so any value (of any depth) can be checked safely.
std::optional<std::string> setting_refusal(std::string_view key, const Json& value);

// At most `limit` bytes of `text` for a log line or a reply, with "..." when cut.
std::string shortened_for_display(std::string_view text, std::size_t limit = 64);

}  // namespace parlomi
