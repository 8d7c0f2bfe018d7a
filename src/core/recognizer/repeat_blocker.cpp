#include "repeat_blocker.h"

#include <algorithm>

namespace parlomi {

std::vector<int> tokens_repeating_an_ngram(const int* tokens, std::size_t count, int n) {
    std::vector<int> banned;
    if (n <= 0 || count + 1 < static_cast<std::size_t>(n)) {
        return banned;
    }
    const std::size_t prefix = static_cast<std::size_t>(n) - 1;
    const int* tail = tokens + (count - prefix);  // the n - 1 tokens the next one would extend
    // Every earlier window whose first n - 1 tokens equal the tail bans its last token.
    for (std::size_t start = 0; start + prefix < count; ++start) {
        if (std::equal(tail, tail + prefix, tokens + start)) {
            banned.push_back(tokens[start + prefix]);
        }
    }
    std::sort(banned.begin(), banned.end());
    banned.erase(std::unique(banned.begin(), banned.end()), banned.end());
    return banned;
}

}  // namespace parlomi
