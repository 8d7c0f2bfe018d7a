/*
 * Reads replacement rules from JSON and runs them over a transcript, each rule rewriting the whole
 * text the rule before it left. apply_replacements() decodes the UTF-8 once and works on code
 * points, so that positions and word boundaries fall on characters and not on bytes. apply_one()
 * then scans for one rule, building a new string while it tests boundaries against its unchanged
 * input. The order of the rules matters: a later one can match what an earlier one wrote.
 */
#include "replacements.h"

#include "default_settings.h"
#include "settings_schema.h"
#include "unicode_text.h"

namespace parlomi::text_rules {
namespace {

// A line break is not a space here, so the trimming around a spoken command stops at a break that
// an earlier rule put in.
bool is_space(char32_t c) {
    return c == U' ' || c == U'\t' || c == 0xA0 || c == 0x3000;
}

bool is_mark(char32_t c) {
    return c == U'.' || c == U',' || c == U';' || c == U':' || c == U'!' || c == U'?' ||
           c == 0x3002 || c == 0xFF0C;
}

// Output made only of punctuation, spaces and line breaks: a spoken command.
bool is_command_output(const std::u32string& to) {
    // An empty output is a removal, which apply_one() handles apart; one made of spaces alone also
    // comes out false below and is inserted as ordinary text.
    if (to.empty()) {
        return false;
    }
    bool has_mark_or_break = false;
    for (char32_t c : to) {
        if (is_mark(c) || c == U'\n') {
            has_mark_or_break = true;
        } else if (!is_space(c)) {
            return false;
        }
    }
    return has_mark_or_break;
}

// `at` indexes the folded text as well as the original, which holds because fold_case() maps each
// code point to exactly one.
bool matches_at(const std::u32string& text, const std::u32string& folded_text, std::size_t at,
                const std::u32string& from, const std::u32string& folded_from, bool match_case) {
    if (at + from.size() > text.size()) {
        return false;
    }
    const std::u32string& haystack = match_case ? text : folded_text;
    const std::u32string& needle = match_case ? from : folded_from;
    return haystack.compare(at, needle.size(), needle) == 0;
}

std::u32string apply_one(const std::u32string& text, const Replacement& rule) {
    const std::u32string from = to_code_points(rule.from);
    const std::u32string to = to_code_points(rule.to);
    // An empty `from` would match at every position without moving `i`, and the loop would never
    // end.
    if (from.empty()) {
        return text;
    }
    const std::u32string folded_text = fold_case(text);
    const std::u32string folded_from = fold_case(from);
    const bool command = is_command_output(to);
    const bool ends_in_break = !to.empty() && to.back() == U'\n';

    std::u32string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // A side of `from` that is not a word character needs no boundary: "&" matches inside
        // "R&D" even as a whole word, while "art" does not match inside "start".
        const bool boundary_before = i == 0 || !is_word_char(text[i - 1]) ||
                                     !is_word_char(from.front());
        if (!(rule.whole_word && !boundary_before) &&
            matches_at(text, folded_text, i, from, folded_from, rule.match_case)) {
            const std::size_t end = i + from.size();
            const bool boundary_after =
                end == text.size() || !is_word_char(text[end]) || !is_word_char(from.back());
            if (!rule.whole_word || boundary_after) {
                std::size_t next = end;
                // With "new line" -> "\n", "Hi new line. Bye" becomes "Hi\nBye": the space leaves
                // `out`, then `next` passes the mark and the space after it. With "comma" -> ",",
                // "red comma blue" keeps its second space and becomes "red, blue".
                if (command) {
                    while (!out.empty() && is_space(out.back())) {
                        out.pop_back();
                    }
                    if (next < text.size() && is_mark(text[next])) {
                        ++next;  // the recognizer's own punctuation after the spoken word
                    }
                    if (ends_in_break) {
                        while (next < text.size() && is_space(text[next])) {
                            ++next;
                        }
                    }
                }
                if (to.empty()) {
                    // A removed word takes one space with it: the one before, unless it began
                    // the text.
                    if (!out.empty() && is_space(out.back())) {
                        out.pop_back();
                    } else if (next < text.size() && is_space(text[next])) {
                        ++next;
                    }
                }
                out += to;
                i = next;
                continue;
            }
        }
        out.push_back(text[i]);
        ++i;
    }
    return out;
}

// A value of another type, such as the text "false", counts as absent and gives the fallback.
bool flag(const nlohmann::ordered_json& entry, const char* key, bool fallback) {
    const auto it = entry.find(key);
    return it != entry.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

}  // namespace

std::vector<Replacement> replacements_from_json(const nlohmann::ordered_json& value) {
    std::vector<Replacement> rules;
    if (!value.is_array()) {
        return rules;
    }
    for (const auto& entry : value) {
        if (!entry.is_object()) {
            continue;
        }
        const auto from = entry.find("from");
        if (from == entry.end() || !from->is_string() || from->get<std::string>().empty()) {
            continue;
        }
        Replacement rule;
        rule.from = from->get<std::string>();
        const auto to = entry.find("to");
        rule.to = to != entry.end() && to->is_string() ? to->get<std::string>() : std::string();
        rule.whole_word = flag(entry, "whole_word", true);
        rule.match_case = flag(entry, "match_case", false);
        rule.enabled = flag(entry, "enabled", true);
        rules.push_back(std::move(rule));
    }
    return rules;
}

nlohmann::ordered_json replacements_to_json(const std::vector<Replacement>& rules) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const Replacement& rule : rules) {
        out.push_back({{"from", rule.from},
                       {"to", rule.to},
                       {"whole_word", rule.whole_word},
                       {"match_case", rule.match_case},
                       {"enabled", rule.enabled}});
    }
    return out;
}

const std::vector<Replacement>& spoken_command_rules() {
    // Built on the first call from the default settings, not the user's, and kept for the life of
    // the program, so the returned reference stays valid.
    static const std::vector<Replacement> rules =
        replacements_from_json(default_settings().at(setting::kReplacements));
    return rules;
}

std::string apply_replacements(const std::string& text, const std::vector<Replacement>& rules) {
    std::u32string current = to_code_points(text);
    bool changed = false;
    for (const Replacement& rule : rules) {
        if (!rule.enabled) {
            continue;
        }
        std::u32string next = apply_one(current, rule);
        if (next != current) {
            current = std::move(next);
            changed = true;
        }
    }
    // When no rule changed anything the original bytes go back, malformed UTF-8 included; in a
    // changed text those bytes have become U+FFFD.
    return changed ? to_utf8(current) : text;
}

}  // namespace parlomi::text_rules
