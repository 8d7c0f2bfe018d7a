#pragma once
// Paths and the UTF-8 text that the rest of the program speaks. On Windows a path is UTF-16,
// and std::filesystem reads a plain char string in the ANSI code page; a name with characters
// outside ASCII (a user folder "Zoë", a model folder "modèles") only survives the way through
// these functions. On Linux they change nothing.

#include <filesystem>
#include <string>
#include <string_view>

namespace parlomi {

// The path named by UTF-8 text.
std::filesystem::path path_from_utf8(std::string_view text);

// The path as UTF-8 text (for logs, messages, settings and environment variables).
std::string path_to_utf8(const std::filesystem::path& path);

#ifdef _WIN32
// UTF-8 to UTF-16 and back at the Windows API; malformed input becomes U+FFFD.
std::wstring utf16_from_utf8(std::string_view text);
std::string utf8_from_utf16(std::wstring_view text);
#endif

}  // namespace parlomi
