#pragma once
// Settings are stored as the user (or an older version) wrote them; every reader turns a stored
// value into what it needs at the moment of use, with one rule per type:
//   flag         truth as a loose reader sees it: false, 0, "", null, [] and {} are false;
//   whole number a number truncated toward zero, or a text holding a whole number;
//   real         a number, true/false as 1/0, or a text holding a decimal number ("inf" and
//                "nan" included); see real_reader.h;
//   text         the text itself, empty for null, the JSON text of anything else.

#include "config_manager.h"
#include "default_settings.h"
#include "real_reader.h"

#include <optional>
#include <string>
#include <string_view>

namespace parlomi {

// A whole number: a number is truncated toward zero, a text holding a whole number (blanks
// around it allowed) is parsed. Anything else throws std::invalid_argument naming `key`.
int setting_as_whole_number(const Json& value, std::string_view key);
// As above, or `fallback` when the value is not a whole number.
int setting_as_whole_number_or(const Json& value, int fallback);

bool setting_as_flag(const Json& value);

std::string setting_as_text(const Json& value);
// The text, or `fallback` when it is empty.
std::string setting_as_text_or(const Json& value, const std::string& fallback);

// The same readers straight from the store, with the key's default as the fallback.
bool read_flag(const ConfigManager& config, std::string_view key);
int read_whole_number(const ConfigManager& config, std::string_view key);
double read_real(const ConfigManager& config, std::string_view key);
std::string read_text(const ConfigManager& config, std::string_view key);

// The task of one transcription: `argument` when given and not empty, else the setting; empty
// or absent becomes "transcribe"; otherwise trimmed and lower-cased. `invalid` is set to the
// normalised value when it is neither "transcribe" nor "translate" (the result is then
// "transcribe").
std::string choose_task(const std::optional<std::string>& argument, const Json& setting,
                        std::optional<std::string>& invalid);

}  // namespace parlomi
