// Windows: the value `name` under HKCU\Software\Microsoft\Windows\CurrentVersion\Run, the
// program's path in quotes.

#include "login_start.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace parlomi::platform {

namespace {

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Converts UTF-8 to UTF-16 in two calls, the first measuring and the second filling. Lengths are
// passed explicitly, so no terminator is counted. Empty text returns early because
// MultiByteToWideChar rejects a length of 0.
std::wstring wide_of(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

}  // namespace

// Writes or deletes the value for the current user; `error` is set only when the result is false.
// Registry calls return their status directly, so GetLastError is not consulted.
bool set_login_start(const std::string& name, bool enabled, const std::filesystem::path& program,
                     std::string& error) {
    HKEY key = nullptr;
    LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE,
                                     nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) {
        error = "cannot open the Run key (error " + std::to_string(status) + ")";
        return false;
    }
    const std::wstring value_name = wide_of(name);
    if (enabled) {
        const std::wstring value = L"\"" + program.wstring() + L"\"";
        // The size is in bytes and includes the terminator: a quoted path of 10 characters takes
        // (10 + 1) * 2 = 22.
        status = RegSetValueExW(key, value_name.c_str(), 0, REG_SZ,
                                reinterpret_cast<const BYTE*>(value.c_str()),
                                static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    } else {
        status = RegDeleteValueW(key, value_name.c_str());
        // Deleting a value that does not exist counts as success, so disabling twice works.
        if (status == ERROR_FILE_NOT_FOUND) {
            status = ERROR_SUCCESS;
        }
    }
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) {
        error = "cannot change the Run key (error " + std::to_string(status) + ")";
        return false;
    }
    return true;
}

}  // namespace parlomi::platform
