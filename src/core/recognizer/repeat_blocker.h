#pragma once
// Blocks repeated n-grams while decoding: a token that would complete an n-gram already present
// in the text decoded so far may not come next (n = the setting no_repeat_ngram_size).

#include <cstddef>
#include <vector>

namespace parlomi {

// The tokens that must not follow `tokens` when no n-gram of length `n` may occur twice. Empty
// for n <= 0 or when fewer than n - 1 tokens exist. n == 1 bans every token already present.
std::vector<int> tokens_repeating_an_ngram(const int* tokens, std::size_t count, int n);

}  // namespace parlomi
