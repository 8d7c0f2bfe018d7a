// Which tokens may not come next when repeated n-grams are blocked.

#include "repeat_blocker.h"

#include <gtest/gtest.h>

namespace parlomi {
namespace {

// Runs a table of token histories through tokens_repeating_an_ngram and compares each result,
// order included, with the tokens expected to be banned next.
TEST(RepeatBlocker, BansTheTokensThatWouldRepeatAnNgram) {
    struct Case {
        const char* name;
        std::vector<int> tokens;
        int n;
        std::vector<int> banned;
    };
    // The expected lists are ascending and free of duplicates: 5 3 5 9 with n = 1 gives 3 5 9.
    // With n = 3, the history 1 2 3 4 1 2 ends in 1 2, which 3 followed earlier, so 3 is banned.
    const std::vector<Case> cases = {
        {"off", {1, 2, 1, 2}, 0, {}},
        {"negative is off", {1, 2, 1}, -3, {}},
        {"unigrams: everything seen", {5, 3, 5, 9}, 1, {3, 5, 9}},
        {"bigram after 1: what followed 1 before", {1, 2, 3, 1}, 2, {2}},
        {"bigram, several continuations", {7, 1, 7, 4, 7}, 2, {1, 4}},
        {"trigram needs the last two tokens to match", {1, 2, 3, 4, 1, 2}, 3, {3}},
        {"trigram, no earlier match", {1, 2, 3, 4, 2, 1}, 3, {}},
        {"too short to complete an n-gram", {1}, 3, {}},
        {"exactly n - 1 tokens: nothing to repeat yet", {1, 2}, 3, {}},
        {"overlapping windows", {6, 6, 6}, 2, {6}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tokens_repeating_an_ngram(c.tokens.data(), c.tokens.size(), c.n), c.banned);
    }
}

}  // namespace
}  // namespace parlomi
