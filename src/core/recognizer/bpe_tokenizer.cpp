#include "bpe_tokenizer.h"

#include <limits>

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
    while (parts.size() > 1) {
        int best = std::numeric_limits<int>::max();
        size_t at = 0;
        for (size_t i = 0; i + 1 < parts.size(); ++i) {
            auto it = ranks_.find({parts[i], parts[i + 1]});
            if (it != ranks_.end() && it->second < best) {
                best = it->second;
                at = i;
            }
        }
        if (best == std::numeric_limits<int>::max()) {
            break;
        }
        parts[at] += parts[at + 1];
        parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(at) + 1);
    }
    return parts;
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
