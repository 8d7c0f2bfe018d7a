/*
 * Joins the text rules to the settings: each function asks the config for its setting on every
 * call, parses it and hands it to the rule code, so no parsed rules are kept here between calls.
 */
#include "text_rules.h"

#include "config_manager.h"
#include "dictionary.h"
#include "replacements.h"
#include "settings_schema.h"

namespace parlomi {

std::string recognition_prompt(const ConfigManager& config) {
    const Json prompt_value = config.get(setting::kInitialPrompt);
    std::string prompt = prompt_value.is_string() ? prompt_value.get<std::string>() : std::string();
    const std::string words = text_rules::dictionary_prompt(
        text_rules::dictionary_from_json(config.get(setting::kDictionaryWords)));
    if (!words.empty()) {
        // Avoids a doubled space when the stored prompt already ends in one; without dictionary
        // words the prompt stays as stored.
        if (!prompt.empty() && prompt.back() != ' ') {
            prompt += ' ';
        }
        prompt += words;
    }
    return prompt;
}

std::string apply_dictionary(const ConfigManager& config, const std::string& text) {
    return text_rules::correct_to_dictionary(
        text, text_rules::dictionary_from_json(config.get(setting::kDictionaryWords)));
}

std::string apply_replacements(const ConfigManager& config, const std::string& text) {
    return text_rules::apply_replacements(
        text, text_rules::replacements_from_json(config.get(setting::kReplacements)));
}

}  // namespace parlomi
