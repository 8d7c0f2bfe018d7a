// The user's replacements on a table of texts: word boundaries, letter case, Unicode, rules
// that overlap, a rule whose output contains its input, and the spoken commands.

#include "replacements.h"

#include <gtest/gtest.h>

namespace parlomi::text_rules {
namespace {

// Each test hands apply_replacements a text and a list of rules and compares the whole output, so
// spaces and line breaks count as much as words. The rules come from rule(), which builds them
// switched on, whole-word and blind to case unless told otherwise, from JSON by way of
// replacements_from_json, or from the ready-made spoken commands. No state passes from one test to
// the next.
Replacement rule(std::string from, std::string to, bool whole_word = true, bool match_case = false) {
    return {std::move(from), std::move(to), whole_word, match_case, true};
}

struct Case {
    const char* name;
    std::vector<Replacement> rules;
    const char* text;
    const char* expected;
};

TEST(Replacements, ApplyAsATableSays) {
    // Two rows show the order of work. With a->b then b->c, "a b" becomes "b b" and then "c c", as
    // each rule reads what the one before left. With aa->b, "aaa" gives "ba": the scan takes the
    // first two letters and goes on behind them, so the middle "a" is not used twice.
    const Case cases[] = {
        {"a whole word", {rule("gonna", "going to")}, "We are gonna win.", "We are going to win."},
        {"not inside a longer word", {rule("cat", "dog")}, "A cat and a category.",
         "A dog and a category."},
        {"anywhere when not whole-word", {rule("cat", "dog", false)}, "A category.",
         "A dogegory."},
        {"any case by default", {rule("parlomi", "Parlomi")}, "PARLOMI and parlomi and Parlomi.",
         "Parlomi and Parlomi and Parlomi."},
        {"exact case when asked", {rule("Bill", "William", true, true)}, "Bill pays the bill.",
         "William pays the bill."},
        {"Unicode letters are word characters", {rule("über", "over")},
         "Über und überall über.", "over und überall over."},
        {"Cyrillic case folds", {rule("привет", "hello")}, "Привет, ПРИВЕТ!", "hello, hello!"},
        {"next to ideographs (no spaces in that script)", {rule("東京", "Tokyo")},
         "私は東京に住む", "私はTokyoに住む"},
        {"an apostrophe belongs to the word", {rule("don", "Don")}, "don't tell don",
         "don't tell Don"},
        {"a phrase", {rule("visual studio code", "VS Code")}, "Open Visual Studio Code now.",
         "Open VS Code now."},
        {"output containing the input applies once", {rule("AI", "AI (artificial intelligence)")},
         "AI is here.", "AI (artificial intelligence) is here."},
        {"rules apply in order, each to what the last left",
         {rule("a", "b"), rule("b", "c")}, "a b", "c c"},
        {"overlapping rules: the first one takes its words",
         {rule("new york", "NYC"), rule("york", "YORK")}, "new york and york", "NYC and YORK"},
        {"matches do not overlap within a rule", {rule("aa", "b", false)}, "aaa", "ba"},
        {"empty output removes the word and a space", {rule("um", "")}, "um so um, yes um",
         "so, yes"},
        {"no rules, no change", {}, "Stays as it is.", "Stays as it is."},
        {"a command takes the spaces before it and the recognizer's mark after it",
         {rule("new line", "\n")}, "Dear Anna, new line. Thanks for the call.",
         "Dear Anna,\nThanks for the call."},
        {"punctuation commands attach to the word before",
         {rule("comma", ","), rule("period", ".")}, "yes comma we can period",
         "yes, we can."},
        {"a paragraph", {rule("new paragraph", "\n\n")}, "One. New paragraph. Two.",
         "One.\n\nTwo."},
        {"malformed UTF-8 does not stop the rules", {rule("ok", "fine")}, "ok \xff ok",
         "fine \xEF\xBF\xBD fine"},
    };
    for (const Case& c : cases) {
        // The row's name is the label, since several rows have similar texts and the name tells
        // which behaviour broke.
        EXPECT_EQ(apply_replacements(c.text, c.rules), c.expected) << c.name;
    }
}

TEST(Replacements, ASwitchedOffRuleDoesNothing) {
    Replacement off = rule("period", ".");
    // The rule would match "period" as a whole word here, so the unchanged text can only come from
    // the switch.
    off.enabled = false;
    EXPECT_EQ(apply_replacements("the trial period ended", {off}), "the trial period ended");
}

TEST(Replacements, ReadFromASettingValueSkippingWhatIsNoRule) {
    const auto value = nlohmann::ordered_json::parse(R"([
        {"from": "btw", "to": "by the way"},
        {"from": "", "to": "x"},
        "not an object",
        {"to": "no from"},
        {"from": "Ok", "to": "OK", "whole_word": false, "match_case": true, "enabled": false}
    ])");
    const std::vector<Replacement> rules = replacements_from_json(value);
    // Of the five elements the first and the last are rules; an empty "from", a string and an
    // object without "from" are skipped without giving up the list. The check is fatal because the
    // lines below index into the result.
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[0].from, "btw");
    // The first rule gives only "from" and "to", so these three values are the defaults for absent
    // keys.
    EXPECT_TRUE(rules[0].whole_word);
    EXPECT_FALSE(rules[0].match_case);
    EXPECT_TRUE(rules[0].enabled);
    EXPECT_FALSE(rules[1].whole_word);
    EXPECT_TRUE(rules[1].match_case);
    EXPECT_FALSE(rules[1].enabled);
    // A switched-off rule survives writing and reading back, so the count stays 2.
    EXPECT_EQ(replacements_from_json(replacements_to_json(rules)).size(), 2u);
    // A value that is no array gives an empty list, not an exception.
    EXPECT_TRUE(replacements_from_json(nlohmann::ordered_json("text")).empty());
}

TEST(Replacements, TheReadyMadeSpokenCommandsAreOnAndWork) {
    const std::vector<Replacement>& commands = spoken_command_rules();
    ASSERT_FALSE(commands.empty());
    for (const Replacement& c : commands) {
        EXPECT_TRUE(c.enabled) << c.from;
    }
    // "comma" takes the space before it, "new line" takes the spaces on both sides, and "period"
    // closes up to "tomorrow".
    EXPECT_EQ(apply_replacements("Hi Tom comma new line see you tomorrow period", commands),
              "Hi Tom,\nsee you tomorrow.");
    EXPECT_EQ(apply_replacements("Is it done question mark", commands), "Is it done?");
}

}  // namespace
}  // namespace parlomi::text_rules
