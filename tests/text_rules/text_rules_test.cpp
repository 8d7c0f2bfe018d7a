// The text rules as the settings hold them: the prompt the recognizer gets, the dictionary's
// correction and the replacements, each read at the moment of use.

#include "config_manager.h"
#include "temp_folder.h"
#include "text_rules.h"

#include <gtest/gtest.h>

namespace parlomi {
namespace {

TEST(TextRules, ThePromptIsTheInitialPromptThenTheDictionaryNewestLast) {
    test::TempFolder folder;
    ConfigManager store(folder.path());
    store.set("initial_prompt", "Hello.");
    EXPECT_EQ(recognition_prompt(store), "Hello.") << "no dictionary: the prompt alone";
    store.set("dictionary_words", Json::array({"Parlomi", "Kubernetes"}));
    EXPECT_EQ(recognition_prompt(store), "Hello. Parlomi, Kubernetes.");
    store.set("initial_prompt", "");
    EXPECT_EQ(recognition_prompt(store), "Parlomi, Kubernetes.");
}

TEST(TextRules, TheDefaultsCarryTheSpokenCommandsAndAnEmptyDictionary) {
    test::TempFolder folder;
    ConfigManager store(folder.path());
    EXPECT_EQ(apply_dictionary(store, "parlomi stays"), "parlomi stays");
    EXPECT_EQ(apply_replacements(store, "Done period new line Next"), "Done.\nNext");
    store.set("replacements", Json::array());
    EXPECT_EQ(apply_replacements(store, "Done period"), "Done period") << "the user removed them";
    store.set("dictionary_words", Json::array({"Parlomi"}));
    EXPECT_EQ(apply_dictionary(store, "parlomy works"), "Parlomi works");
}

}  // namespace
}  // namespace parlomi
