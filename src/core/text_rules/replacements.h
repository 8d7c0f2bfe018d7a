#pragma once
// The user's replacements: plain text rules applied to a transcript before it is delivered
// ("gonna" -> "going to", "new line" -> a line break). No patterns to learn: `from` is matched
// as it is written, as a whole word (or anywhere), with or without regard to letter case.
//
// Rules apply one after another, each in one pass from left to right over the text as the
// rules before it left it; a rule never looks at its own output, so a rule whose output
// contains its input ("AI" -> "AI (artificial intelligence)") applies once.
//
// A rule whose output is punctuation or a line break (a spoken command: "comma", "period",
// "new line") also takes the spaces before it, and the punctuation mark the recognizer may
// have put after the spoken word ("New line." -> "\n"); after a line break the spaces go too.
// A rule with an empty output removes the word and one space beside it.

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace parlomi::text_rules {

struct Replacement {
    std::string from;
    std::string to;
    bool whole_word = true;
    bool match_case = false;
    bool enabled = true;
};

// The rules of a `replacements` setting value: a list of objects with "from" (required,
// non-empty text), "to" (text), "whole_word", "match_case" and "enabled" (flags). Entries that
// are not such objects are skipped.
std::vector<Replacement> replacements_from_json(const nlohmann::ordered_json& value);
nlohmann::ordered_json replacements_to_json(const std::vector<Replacement>& rules);

// The ready-made spoken commands, each a rule the user can switch off or change.
const std::vector<Replacement>& spoken_command_rules();

std::string apply_replacements(const std::string& text, const std::vector<Replacement>& rules);

}  // namespace parlomi::text_rules
