/*
 * Repairs names and terms in recognized text by replacing runs of words that nearly match an entry
 * of the user's word list with that entry. A run is compared in folded form, first for equality
 * with or without accents, then by edit distance together with a consonant key, so a looser match
 * needs both close spelling and the same sound. Matching works on code points, with UTF-8
 * converted on the way in and out. The same list can be read from JSON and turned into a prompt
 * sentence. No state is kept between calls, so each correction prepares its entries anew.
 */
#include "dictionary.h"

#include "unicode_text.h"

#include <algorithm>

namespace parlomi::text_rules {
namespace {

// With fewer letters than this, allowed_edits grants no edit, which leaves only differences in
// case, spacing or accents to be corrected.
constexpr std::size_t kMinimumLetters = 4;

// Half-open: `end` is one past the last character, so end - begin is the length.
struct Word {
    std::size_t begin;  // code point offsets into the text
    std::size_t end;
};

std::vector<Word> words_of(const std::u32string& text) {
    std::vector<Word> words;
    std::size_t i = 0;
    while (i < text.size()) {
        if (!is_word_char(text[i])) {
            ++i;
            continue;
        }
        const std::size_t begin = i;
        while (i < text.size() && is_word_char(text[i])) {
            ++i;
        }
        words.push_back({begin, i});
    }
    return words;
}

// Blank text ends with b == e and gives an empty string, which dictionary_from_json drops.
std::u32string trimmed(const std::u32string& text) {
    std::size_t b = 0;
    std::size_t e = text.size();
    while (b < e && (text[b] == U' ' || text[b] == U'\t' || text[b] == U'\n')) {
        ++b;
    }
    while (e > b && (text[e - 1] == U' ' || text[e - 1] == U'\t' || text[e - 1] == U'\n')) {
        --e;
    }
    return text.substr(b, e - b);
}

// The words of an entry joined by single spaces, folded: how a run of recognized words is
// compared with it.
std::u32string normal_form(const std::u32string& text) {
    std::u32string out;
    for (const Word& w : words_of(text)) {
        if (!out.empty()) {
            out += U' ';
        }
        out += fold_case(std::u32string_view(text).substr(w.begin, w.end - w.begin));
    }
    return out;
}

// Latin-1 letters as their base letter (folded text): "zoë" -> "zoe".
std::u32string without_accents(std::u32string text) {
    // Indexed by c - 0xE0, so it needs one character for each code up to 0xFF. The '/' only fills
    // the place of the division sign (0xF7), which the condition below passes over. One letter
    // replaces one letter, so the length never changes.
    static const char base[] = "aaaaaaaceeeeiiiidnooooo/ouuuuyty";
    for (char32_t& c : text) {
        if (c >= 0xE0 && c <= 0xFF && c != 0xF7) {
            c = static_cast<char32_t>(base[c - 0xE0]);
        }
    }
    return text;
}

std::size_t letters_in(const std::u32string& text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char32_t c) { return is_letter(c); }));
}

// Levenshtein distance in a single row: after round i, row[j] is the cost of turning the first i
// characters of `a` into the first j of `b`. Inserting, deleting and replacing cost 1 each, so two
// swapped neighbours cost 2.
std::size_t distance(const std::u32string& a, const std::u32string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) {
        row[j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // Saved before it is overwritten: it is the diagonal value for the next column.
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// Edits allowed between a recognized word and an entry of `letters` letters that sound alike.
std::size_t allowed_edits(std::size_t letters) {
    if (letters < kMinimumLetters) {
        return 0;
    }
    return letters <= 6 ? 1 : letters <= 10 ? 2 : 3;
}

bool vowel(char c) {
    return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u' || c == 'y';
}

std::string sound_key_of_folded(const std::u32string& folded) {
    // Spaces and digits are left out, so a phrase is keyed as one run of letters: "top hat" is
    // read as "tophat", whose ph becomes f, giving "tft". The rules for a leading letter therefore
    // apply to the first word only.
    std::string letters;
    for (char32_t c : folded) {
        if (c >= U'a' && c <= U'z') {
            letters += static_cast<char>(c);
        } else if (c >= 0xE0 && c <= 0xFF && c != 0xF7) {
            // Latin-1 letters sound like their base letter.
            letters += static_cast<char>(without_accents(std::u32string(1, c)).front());
        } else if (is_letter(c)) {
            // Two different spellings then have different keys, so such a word is never corrected
            // by sound.
            return to_utf8(folded);  // another script: the word is its own key
        }
    }
    std::string key;
    auto push = [&key](char c) {
        // Vowels leave no trace in the key, so equal consonants merge even across them: "banana"
        // gives "pn".
        if (key.empty() || key.back() != c) {
            key += c;
        }
    };
    const std::size_t n = letters.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char c = letters[i];
        const char next = i + 1 < n ? letters[i + 1] : '\0';
        if (vowel(c)) {
            if (i == 0) {
                push('a');  // a leading vowel counts, which one does not
            }
            continue;
        }
        switch (c) {
            case 'b': push('p'); break;
            case 'c':
                if (next == 'h') {
                    push('x');
                    ++i;
                } else if (next == 'e' || next == 'i' || next == 'y') {
                    push('s');
                } else {
                    push('k');
                }
                break;
            case 'd': push('t'); break;
            case 'g':
                if (next == 'h') {
                    ++i;  // silent or f: both dropped
                } else if (next == 'e' || next == 'i' || next == 'y') {
                    push('j');
                } else {
                    push('k');
                }
                break;
            case 'h': break;
            case 'k':
                // Silent at the start: "knight" and "night" both give "nt".
                if (i == 0 && next == 'n') {
                    break;
                }
                push('k');
                break;
            case 'p':
                if (next == 'h') {
                    push('f');
                    ++i;
                } else {
                    push('p');
                }
                break;
            case 'q': push('k'); break;
            case 's':
                if (next == 'h') {
                    push('x');
                    ++i;
                } else {
                    push('s');
                }
                break;
            case 't':
                if (next == 'h') {
                    // A digit, because no letter rule produces one and th thus stays apart from t.
                    push('0');
                    ++i;
                } else {
                    push('t');
                }
                break;
            case 'v': push('f'); break;
            case 'w':
                if (i == 0 && next == 'r') {
                    break;
                }
                // At the end of the text `next` is '\0', which is no vowel, so a final w is
                // dropped.
                if (vowel(next)) {
                    push('w');
                }
                break;
            case 'x': push('k'); push('s'); break;
            case 'z': push('s'); break;
            default: push(c); break;
        }
    }
    return key;
}

// Copies the case of `recognized`'s first letter onto an entry written in lower case
// ("Kubernetes" stays; an all-lower entry after a sentence start gets its capital).
std::u32string with_entry_case(const std::u32string& entry, const std::u32string& recognized) {
    std::u32string out = entry;
    if (!out.empty() && !recognized.empty() && fold_case(out.front()) == out.front() &&
        upper_case(recognized.front()) == recognized.front() &&
        fold_case(recognized.front()) != recognized.front()) {
        out.front() = upper_case(out.front());
    }
    return out;
}

// An entry prepared once per call, so that the search only has to normalize the recognized words.
struct Entry {
    std::u32string text;    // as the user wrote it, trimmed
    std::u32string normal;  // folded words joined by single spaces
    std::size_t words;
    std::size_t letters;
    std::string sound;
};

}  // namespace

// Anything but an array gives an empty list and items that are not strings are skipped; order and
// duplicates are kept.
std::vector<std::string> dictionary_from_json(const nlohmann::ordered_json& value) {
    std::vector<std::string> entries;
    if (!value.is_array()) {
        return entries;
    }
    for (const auto& item : value) {
        if (!item.is_string()) {
            continue;
        }
        const std::u32string text = trimmed(to_code_points(item.get<std::string>()));
        if (!text.empty()) {
            entries.push_back(to_utf8(text));
        }
    }
    return entries;
}

std::string dictionary_prompt(const std::vector<std::string>& entries) {
    if (entries.empty()) {
        return {};
    }
    std::string prompt;
    for (const std::string& entry : entries) {
        prompt += prompt.empty() ? "" : ", ";
        prompt += entry;
    }
    return prompt + ".";
}

std::string sound_key(const std::string& word) {
    return sound_key_of_folded(fold_case(to_code_points(word)));
}

// Case does not count but accents do: "Zoë" and "zoe" are 1 apart.
std::size_t spelling_distance(const std::string& a, const std::string& b) {
    return distance(fold_case(to_code_points(a)), fold_case(to_code_points(b)));
}

std::string correct_to_dictionary(const std::string& text,
                                  const std::vector<std::string>& entries) {
    if (entries.empty() || text.empty()) {
        return text;
    }
    std::vector<Entry> table;
    for (const std::string& e : entries) {
        Entry entry;
        entry.text = trimmed(to_code_points(e));
        entry.normal = normal_form(entry.text);
        entry.words = words_of(entry.text).size();
        entry.letters = letters_in(entry.text);
        entry.sound = sound_key_of_folded(entry.normal);
        // An entry without words must stay out of the table: the search would index the word
        // before `w` and, on a match, not move forward.
        if (entry.words > 0) {
            table.push_back(std::move(entry));
        }
    }
    // Longer phrases first, so that "Visual Studio Code" wins over "Visual Studio".
    std::stable_sort(table.begin(), table.end(),
                     [](const Entry& a, const Entry& b) { return a.words > b.words; });

    const std::u32string source = to_code_points(text);
    const std::vector<Word> words = words_of(source);
    std::u32string out;
    std::size_t copied = 0;  // source code points already in `out`
    std::size_t w = 0;
    bool changed = false;
    while (w < words.size()) {
        bool replaced = false;
        // The first entry that fits wins; the sort is stable, so entries with the same number of
        // words are tried in the user's order.
        for (const Entry& entry : table) {
            // Too long for the words that are left, but a shorter entry further on may still fit.
            if (w + entry.words > words.size()) {
                continue;
            }
            const std::size_t begin = words[w].begin;
            const std::size_t end = words[w + entry.words - 1].end;
            const std::u32string span = source.substr(begin, end - begin);
            if (span == entry.text) {
                // Nothing is written here: the words stay in the source and are copied with the
                // next gap or the tail. Stepping over them keeps shorter entries from changing
                // part of a correct phrase.
                w += entry.words;  // already right
                replaced = true;
                break;
            }
            const std::u32string normal = normal_form(span);
            // Only the letter case, the spacing or the accents differ ("zoe" for "Zoë").
            bool close = normal == entry.normal ||
                         without_accents(normal) == without_accents(entry.normal);
            if (!close) {
                const std::size_t edits = distance(normal, entry.normal);
                // The smaller letter count sets the allowance. "kubernetis" becomes "Kubernetes":
                // 1 edit where 10 letters allow 2, and both keys are "kprnts". "table" does not
                // become "cable" although 1 edit is allowed, because "tpl" and "kpl" differ.
                close = edits > 0 && edits <= allowed_edits(std::min(letters_in(span), entry.letters)) &&
                        sound_key_of_folded(normal) == entry.sound;
            }
            if (!close) {
                continue;
            }
            // Brings over the untouched text since the last replacement, punctuation included,
            // before the entry goes in.
            out += source.substr(copied, begin - copied);
            out += with_entry_case(entry.text, span);
            copied = end;
            w += entry.words;
            replaced = true;
            changed = true;
            break;
        }
        if (!replaced) {
            ++w;
        }
    }
    if (!changed) {
        // Hands back the input itself, without a round trip through code points.
        return text;
    }
    out += source.substr(copied);
    return to_utf8(out);
}

}  // namespace parlomi::text_rules
