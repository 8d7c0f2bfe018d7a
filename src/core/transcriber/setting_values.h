#pragma once
// Settings are stored as the user (or an older version) wrote them; these turn a stored value
// into what the transcriber needs, at the moment of use.

#include "default_settings.h"

#include <optional>
#include <string>
#include <string_view>

namespace parlomi {

// A whole number: a number is truncated toward zero, a text holding a whole number (blanks
// around it allowed) is parsed. Anything else throws std::invalid_argument naming `key`.
int setting_as_whole_number(const Json& value, std::string_view key);

// Truth as a loose reader sees it: false, 0, "", null, [] and {} are false.
bool setting_as_flag(const Json& value);

// A text setting: the text itself, empty for null, the JSON text of anything else.
std::string setting_as_text(const Json& value);

// The task of one transcription: `argument` when given and not empty, else the setting; empty
// or absent becomes "transcribe"; otherwise trimmed and lower-cased. `invalid` is set to the
// normalised value when it is neither "transcribe" nor "translate" (the result is then
// "transcribe").
std::string choose_task(const std::optional<std::string>& argument, const Json& setting,
                        std::optional<std::string>& invalid);

}  // namespace parlomi
