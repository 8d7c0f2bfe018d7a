// The dictionary's near-miss correction: the misspellings a recognizer makes of a user's words
// are restored, and ordinary words that are not close to an entry never change.

#include "dictionary.h"

#include <gtest/gtest.h>

namespace parlomi::text_rules {
namespace {

// Runs correct_to_dictionary over short sentences against one shared entry list, once with
// misspellings that have to change and once with everyday words that have to come back untouched.
// The two tables pull against each other: a looser match that helps the first can break the
// second. Further tests pin the sound key and the spelling distance directly, then the reading of
// entries from JSON and the prompt built from them.
const std::vector<std::string> kEntries = {
    "Parlomi", "Kubernetes", "PostgreSQL", "Anneliese", "Siobhan", "iOS",
    "Visual Studio Code", "Nguyen", "kubectl", "Zoë"};

TEST(Dictionary, NearMissesAreRestored) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"I use parlomi every day.", "I use Parlomi every day."},  // only the case
        {"Parlomy is fast.", "Parlomi is fast."},
        {"We deploy on Kubernetis.", "We deploy on Kubernetes."},
        {"the kubernetes cluster", "the Kubernetes cluster"},
        {"Call Annaliese tomorrow.", "Call Anneliese tomorrow."},
        {"An ios update", "An iOS update"},
        {"Open visual studio code.", "Open Visual Studio Code."},
        {"Open Visual Studio Kode.", "Open Visual Studio Code."},
        {"Run kubectel get pods", "Run kubectl get pods"},
        {"Kubectl first", "Kubectl first"},  // an entry in lower case keeps a sentence's capital
        {"ask zoe", "ask Zoë"},
        {"Ask Zoë", "Ask Zoë"},  // already right
    };
    for (const Case& c : cases) {
        // The input is streamed as the label because EXPECT_EQ lets the loop go on, so one run
        // names each row that fails.
        EXPECT_EQ(correct_to_dictionary(c.text, kEntries), c.expected) << c.text;
    }
}

TEST(Dictionary, OrdinaryWordsStay) {
    // Words of everyday dictation, some of them sharing letters or sounds with the entries.
    const char* words[] = {
        "parlor",   "polo",      "palomino", "cabernet", "kettle",   "network",   "posture",
        "progress", "annual",    "analyst",  "Sioux",    "shiver",   "visual",    "studio",
        "code",     "coder",     "casual",   "young",    "new",      "cube",      "cubicle",
        "ticket",   "exactly",   "zone",     "zero",     "easy",     "is",        "on",
        "the",      "meeting",   "tomorrow", "morning",  "project",  "deploy",    "cluster",
        "update",   "question",  "please",   "thanks",   "because",  "should",    "would",
        "could",    "people",    "little",   "between",  "another",  "through",   "without",
        "report"};
    for (const char* word : words) {
        // Input and expected text are the same string, so even a change of case fails: "visual"
        // alone must not become "Visual", though it is part of the entry "Visual Studio Code".
        const std::string text = std::string("We said ") + word + " again.";
        EXPECT_EQ(correct_to_dictionary(text, kEntries), text) << word;
    }
}

TEST(Dictionary, ShortWordsChangeOnlyInCase) {
    // "cat" is one letter away from "Kat", the same distance as "parlomy" from "Parlomi", yet at
    // this length only a difference in case is corrected.
    EXPECT_EQ(correct_to_dictionary("a cat sat", {"Kat"}), "a cat sat");
    EXPECT_EQ(correct_to_dictionary("ask kat", {"Kat"}), "ask Kat");
}

TEST(Dictionary, TheSoundKeyAndDistanceBehindIt) {
    EXPECT_EQ(sound_key("Kubernetes"), sound_key("cubernetties"));
    EXPECT_EQ(sound_key("Philip"), sound_key("Filip"));
    EXPECT_NE(sound_key("Kubernetes"), sound_key("cabernet"));
    EXPECT_EQ(spelling_distance("Parlomi", "parlomy"), 1u);
    // Case does not count, and "ë" counts as one letter although it is two bytes in UTF-8; a count
    // by bytes would not give 1.
    EXPECT_EQ(spelling_distance("Zoë", "zoe"), 1u);
}

TEST(Dictionary, EntriesFromASettingValueAndTheirPrompt) {
    // Blanks around an entry are trimmed, the empty string and the number are dropped, and the
    // rest keeps its order.
    const auto value =
        nlohmann::ordered_json::parse(R"(["  Parlomi ", "", 7, "Kubernetes", "Zoë"])");
    const std::vector<std::string> entries = dictionary_from_json(value);
    ASSERT_EQ(entries, (std::vector<std::string>{"Parlomi", "Kubernetes", "Zoë"}));
    EXPECT_EQ(dictionary_prompt(entries), "Parlomi, Kubernetes, Zoë.");
    EXPECT_EQ(dictionary_prompt({}), "");
}

}  // namespace
}  // namespace parlomi::text_rules
