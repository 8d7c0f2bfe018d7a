#pragma once
// GPT-2 byte-level BPE, as Whisper's tokenizer applies it: the text is split into words
// (contractions, letter runs, digit runs, other symbols, white space, each letter/digit/symbol
// run taking one leading space), each word's bytes are mapped to the byte-level alphabet and
// merged pairwise by merge rank, and the pieces are looked up in the vocabulary.
// Letters and digits outside ASCII are told apart without a Unicode table: every non-ASCII
// character counts as a letter.

#include "ct2_vocabulary.h"

#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace parlomi {

class BpeTokenizer {
  public:
    // Needs the merges; `vocabulary.tokens` are byte-level strings.
    explicit BpeTokenizer(const ct2::Vocabulary& vocabulary);

    bool usable() const { return !ranks_.empty(); }
    // Token ids of `text`; pieces missing from the vocabulary are skipped.
    std::vector<int> encode(const std::string& text) const;

    // The pre-tokenizer's words (raw bytes), exposed for tests.
    static std::vector<std::string> split_words(const std::string& text);

  private:
    std::vector<std::string> bpe(const std::string& word) const;

    std::map<std::pair<std::string, std::string>, int> ranks_;
    std::unordered_map<std::string, int> ids_;
};

}  // namespace parlomi
