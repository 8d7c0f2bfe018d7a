#include "bpe_tokenizer.h"

#include <functional>
#include <queue>

namespace parlomi {

namespace {

enum class CharClass { Letter, Digit, Space, Other };

CharClass classify(unsigned char c) {
    if (c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
        return CharClass::Letter;
    }
    if (c >= '0' && c <= '9') {
        return CharClass::Digit;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
        return CharClass::Space;
    }
    return CharClass::Other;
}

// Splits a byte-level word into its characters (UTF-8 sequences).
std::vector<std::string> characters(const std::string& s) {
    std::vector<std::string> out;
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
        len = std::min(len, s.size() - i);
        out.push_back(s.substr(i, len));
        i += len;
    }
    return out;
}

}  // namespace

BpeTokenizer::BpeTokenizer(const ct2::Vocabulary& vocabulary) {
    for (size_t i = 0; i < vocabulary.merges.size(); ++i) {
        ranks_.emplace(vocabulary.merges[i], static_cast<int>(i));
    }
    for (size_t i = 0; i < vocabulary.tokens.size(); ++i) {
        ids_.emplace(vocabulary.tokens[i], static_cast<int>(i));
    }
}

std::vector<std::string> BpeTokenizer::split_words(const std::string& text) {
    std::vector<std::string> words;
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        // Contractions: 's 't 're 've 'm 'll 'd
        if (text[i] == '\'') {
            bool matched = false;
            for (const char* suffix : {"re", "ve", "ll", "s", "t", "m", "d"}) {
                const std::string s = suffix;
                if (text.compare(i + 1, s.size(), s) == 0) {
                    words.push_back(text.substr(i, 1 + s.size()));
                    i += 1 + s.size();
                    matched = true;
                    break;
                }
            }
            if (matched) {
                continue;
            }
        }
        const size_t start = i;
        size_t j = i;
        if (text[j] == ' ' && j + 1 < n &&
            classify(static_cast<unsigned char>(text[j + 1])) != CharClass::Space) {
            ++j;  // one leading space joins the run that follows
        }
        const CharClass cls = classify(static_cast<unsigned char>(text[j]));
        if (cls == CharClass::Space) {
            // White space: a run, leaving its last character to the following word.
            size_t k = j;
            while (k < n && classify(static_cast<unsigned char>(text[k])) == CharClass::Space) {
                ++k;
            }
            if (k < n && k - j > 1) {
                --k;
            }
            words.push_back(text.substr(start, k - start));
            i = k;
            continue;
        }
        size_t k = j;
        while (k < n && classify(static_cast<unsigned char>(text[k])) == cls) {
            if (cls == CharClass::Other && text[k] == '\'' && k > j) {
                break;
            }
            ++k;
        }
        if (k == j) {
            ++k;
        }
        words.push_back(text.substr(start, k - start));
        i = k;
    }
    return words;
}

std::vector<std::string> BpeTokenizer::bpe(const std::string& word) const {
    std::vector<std::string> parts = characters(word);
    const int n = static_cast<int>(parts.size());
    if (n < 2) {
        return parts;
    }
    // The parts as a linked list, and every adjacent pair that has a merge rank in a heap,
    // lowest rank first and, within a rank, leftmost first: the order in which merging the
    // best pair again and again would take them. A popped pair is stale when either side has
    // been merged since (it is then longer, or gone). Each merge costs a few heap operations,
    // so a word of n characters costs n log n, not n squared.
    std::vector<int> prev(static_cast<std::size_t>(n));
    std::vector<int> next(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        prev[static_cast<std::size_t>(i)] = i - 1;
        next[static_cast<std::size_t>(i)] = i + 1 < n ? i + 1 : -1;
    }
    struct Candidate {
        int rank;
        int left;
        int right;
        std::size_t left_size;
        std::size_t right_size;
        bool operator>(const Candidate& other) const {
            return rank != other.rank ? rank > other.rank : left > other.left;
        }
    };
    std::priority_queue<Candidate, std::vector<Candidate>, std::greater<>> heap;
    const auto consider = [&](int left, int right) {
        if (left < 0 || right < 0) {
            return;
        }
        const auto& a = parts[static_cast<std::size_t>(left)];
        const auto& b = parts[static_cast<std::size_t>(right)];
        const auto it = ranks_.find({a, b});
        if (it != ranks_.end()) {
            heap.push({it->second, left, right, a.size(), b.size()});
        }
    };
    for (int i = 0; i + 1 < n; ++i) {
        consider(i, i + 1);
    }
    std::vector<bool> gone(static_cast<std::size_t>(n), false);
    while (!heap.empty()) {
        const Candidate c = heap.top();
        heap.pop();
        const auto left = static_cast<std::size_t>(c.left);
        const auto right = static_cast<std::size_t>(c.right);
        if (gone[left] || gone[right] || next[left] != c.right ||
            parts[left].size() != c.left_size || parts[right].size() != c.right_size) {
            continue;
        }
        parts[left] += parts[right];
        parts[right].clear();
        gone[right] = true;
        next[left] = next[right];
        if (next[right] >= 0) {
            prev[static_cast<std::size_t>(next[right])] = c.left;
        }
        consider(prev[left], c.left);
        consider(c.left, next[left]);
    }
    std::vector<std::string> out;
    for (int i = 0; i >= 0; i = next[static_cast<std::size_t>(i)]) {
        out.push_back(std::move(parts[static_cast<std::size_t>(i)]));
    }
    return out;
}

std::vector<int> BpeTokenizer::encode(const std::string& text) const {
    std::vector<int> ids;
    for (const std::string& word : split_words(text)) {
        for (const std::string& piece : bpe(ct2::byte_level_encode(word))) {
            auto it = ids_.find(piece);
            if (it != ids_.end()) {
                ids.push_back(it->second);
            }
        }
    }
    return ids;
}

}  // namespace parlomi
