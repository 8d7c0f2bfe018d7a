#pragma once
// Reading a settings value as a real number, and writing a real the way the log shows it.

#include "default_settings.h"

#include <optional>
#include <string>

namespace parlomi {

// The value as a real, converted the way Python's float() would: numbers as they are, true and
// false as 1.0 and 0.0, and strings holding a decimal number ("0.05", " 1e-2 ", "+1.5", "inf",
// "nan", case-insensitive; surrounding whitespace allowed). Anything else (null, arrays,
// objects, text that is not a number) has no real value.
std::optional<double> json_to_real(const Json& value);

// json_to_real, or `fallback` when the value has none.
double setting_as_real(const Json& value, double fallback);

// A real as Python prints it: the shortest text that reads back the same, with ".0" on whole
// numbers (1.0 -> "1.0", 0.5 -> "0.5", 1e-05 -> "1e-05", inf -> "inf").
std::string format_real(double value);

}  // namespace parlomi
