/*
 * Converts text between UTF-8 and paths by passing the bytes through char8_t strings, and on
 * Windows between UTF-8 and UTF-16 by asking the system twice: once for the length, once to fill a
 * string of exactly that size.
 */
#include "path_text.h"

#include "windows_api.h"

namespace parlomi {

std::filesystem::path path_from_utf8(std::string_view text) {
    // char8_t text is UTF-8 by definition, whatever the system's code page.
    return std::filesystem::path(
        std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::string path_to_utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

#ifdef _WIN32
std::wstring utf16_from_utf8(std::string_view text) {
    // The API treats a length of 0 as an error, not as empty text.
    if (text.empty()) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    // The null buffer makes this call only count; with an explicit size no terminating zero is
    // added, so the 4 bytes of "Zoë" give 3.
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
    return wide;
}

std::string utf8_from_utf16(std::wstring_view text) {
    if (text.empty()) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), length, nullptr, nullptr);
    return narrow;
}
#endif

}  // namespace parlomi
