/*
 * Cuts a prompt from the front, first as text and then as token ids, keeping the end in both
 * cases.
 */
#include "prompt_budget.h"

#include <algorithm>

namespace parlomi {

std::string_view prompt_tail(std::string_view prompt, std::size_t tokens,
                             std::size_t max_token_bytes) {
    max_token_bytes = std::max<std::size_t>(max_token_bytes, 1);
    // One token's bytes more than needed: the start may then move forward to a word.
    const std::size_t keep = (tokens + 1) * max_token_bytes;
    if (prompt.size() <= keep) {
        return prompt;
    }
    // With 223 tokens of at most 10 bytes, keep is 2240: a 5000-byte prompt starts at 2760, and a
    // space is sought in bytes 2760 to 2769.
    std::size_t start = prompt.size() - keep;
    const auto is_space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    const std::size_t limit = std::min(prompt.size(), start + max_token_bytes);
    for (std::size_t i = start; i < limit; ++i) {
        if (is_space(prompt[i])) {
            return prompt.substr(i);
        }
    }
    // No space near the start, so the cut may lie inside a character; move on to the next one's
    // first byte.
    while (start < prompt.size() && (static_cast<unsigned char>(prompt[start]) & 0xC0) == 0x80) {
        ++start;  // a UTF-8 continuation byte
    }
    return prompt.substr(start);
}

std::vector<int> last_tokens(std::vector<int> ids, std::size_t count) {
    if (ids.size() > count) {
        ids.erase(ids.begin(), ids.end() - static_cast<std::ptrdiff_t>(count));
    }
    return ids;
}

}  // namespace parlomi
