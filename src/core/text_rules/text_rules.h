#pragma once
// The user's own words applied to a transcript, as the settings say at the moment of use:
// the dictionary's correction right after recognition, the replacements last, after the
// language model's correction and just before delivery.

#include <string>

namespace parlomi {

class ConfigManager;

// The recognizer's prompt: `initial_prompt`, then the dictionary's entries (newest last).
std::string recognition_prompt(const ConfigManager& config);

// The recognized text with words close to a dictionary entry replaced by it.
std::string apply_dictionary(const ConfigManager& config, const std::string& text);

// The text with the enabled replacements applied.
std::string apply_replacements(const ConfigManager& config, const std::string& text);

}  // namespace parlomi
