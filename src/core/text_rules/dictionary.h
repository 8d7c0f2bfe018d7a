#pragma once
// The user's dictionary: words and phrases (names, product names, jargon) that the recognizer
// is told about in its prompt and that a light correction restores when the recognizer wrote
// something close to them.
//
// The correction is deliberately conservative: a recognized word (or run of words, for a
// phrase) is replaced only when it sounds like the entry (the same phonetic key) and is spelt
// nearly like it (a small edit distance, scaled to the length), or differs from it only in
// letter case or accents. Short words (under four letters) are left alone unless only their case or
// accents differ, since at that length too many ordinary words are close to any entry.

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace parlomi::text_rules {

// The entries of a `dictionary_words` setting value: its non-empty texts, trimmed, in order.
std::vector<std::string> dictionary_from_json(const nlohmann::ordered_json& value);

// The entries as a prompt for the recognizer: "Names: A, B, C." with the newest (last) entry
// last, so that when the prompt is cut to the decoder's budget the oldest go first.
std::string dictionary_prompt(const std::vector<std::string>& entries);

// A key of how a Latin-script word sounds (a reduced Metaphone): "Kubernetes" and
// "cubernetties" share one. Words of other scripts are their own key.
std::string sound_key(const std::string& word);

// Levenshtein distance between two words, on code points and ignoring letter case.
std::size_t spelling_distance(const std::string& a, const std::string& b);

// `text` with the words that are close to an entry replaced by the entry.
std::string correct_to_dictionary(const std::string& text,
                                  const std::vector<std::string>& entries);

}  // namespace parlomi::text_rules
