#pragma once
// An initial prompt cut to what the decoder can use. The decoder takes at most a fixed number
// of prompt tokens (half its text context, less one), the last ones; a longer prompt only costs
// time to tokenize, however long it is (a prompt is a setting, and a setting can hold anything).
// So the text is cut before it is tokenized: to its last `tokens` + 1 times `max_token_bytes`
// bytes, which make more than that many tokens, starting at a word.

#include <cstddef>
#include <string_view>
#include <vector>

namespace parlomi {

// The end of `prompt` that still yields its last `tokens` tokens when no token is longer than
// `max_token_bytes` bytes. It begins at a white-space character (where a word begins) when
// there is one in its first `max_token_bytes` bytes, else at the start of a UTF-8 character.
std::string_view prompt_tail(std::string_view prompt, std::size_t tokens,
                             std::size_t max_token_bytes);

// The last `count` of `ids` (all of them when there are fewer).
std::vector<int> last_tokens(std::vector<int> ids, std::size_t count);

}  // namespace parlomi
