#pragma once
// UTF-8 and UTF-16 text on Windows: the launcher keeps UTF-8 and converts at the system's calls.
#include <string>
#include <string_view>

namespace parlomi::launcher {

std::wstring wide_from_utf8(std::string_view text);
std::string utf8_from_wide(std::wstring_view text);
// The system's message for a Win32 error code, in UTF-8, without its line end.
std::string system_error_text(unsigned long code);

}  // namespace parlomi::launcher
