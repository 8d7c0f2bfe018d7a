#pragma once
// Setting and clearing environment variables in tests, on every system. Values are UTF-8; on
// Windows they go into the wide environment, which keeps characters outside the ANSI code page.

#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <filesystem>
#endif

namespace parlomi::test {

#ifdef _WIN32
// UTF-16 of UTF-8 text (char8_t text is UTF-8 whatever the code page).
inline std::wstring wide(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end())).native();
}
#endif

inline void set_env(const char* name, const std::string& value) {
#ifdef _WIN32
    ::_wputenv_s(wide(name).c_str(), wide(value).c_str());
#else
    ::setenv(name, value.c_str(), 1);
#endif
}

inline void unset_env(const char* name) {
#ifdef _WIN32
    ::_wputenv_s(wide(name).c_str(), L"");
#else
    ::unsetenv(name);
#endif
}

}  // namespace parlomi::test
