// The launcher's own file and its unpack folder on Windows.
#include <windows.h>

#include <random>
#include <stdexcept>
#include <string>

#include "path_text.h"
#include "payload.h"
#include "wide_text.h"

namespace parlomi::launcher {
namespace fs = std::filesystem;

fs::path own_executable() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) {
            throw std::runtime_error("Cannot find the launcher's own file: " +
                                     system_error_text(GetLastError()));
        }
        if (n < buffer.size()) {
            buffer.resize(n);
            return fs::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

UnpackFolder::UnpackFolder() {
    // TMP or TEMP when set (as on Linux TMPDIR), else the user's temporary folder.
    wchar_t temp[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    if (n == 0 || n > MAX_PATH) {
        throw std::runtime_error("Cannot find the temporary folder: " +
                                 system_error_text(GetLastError()));
    }
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate =
            fs::path(temp) / ("parlomi-launcher." + std::to_string(random() % 100000000u));
        // Fails when the name exists: never a folder someone else made beforehand.
        if (CreateDirectoryW(candidate.c_str(), nullptr)) {
            path_ = candidate;
            return;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            throw std::runtime_error("Cannot create " + path_text(candidate) + ": " +
                                     system_error_text(GetLastError()));
        }
    }
    throw std::runtime_error("Cannot create a folder in " + path_text(fs::path(temp)));
}

}  // namespace parlomi::launcher
