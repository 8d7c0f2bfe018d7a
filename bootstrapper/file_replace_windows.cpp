/*
 * Replaces a file by copying the source to a dot-prefixed neighbour of the destination and moving
 * that over it, so a failed copy leaves the destination untouched. Failures carry the Windows
 * error code and its text.
 */
#include <windows.h>

#include <system_error>

#include "file_replace.h"
#include "path_text.h"
#include "wide_text.h"

namespace parlomi::launcher {
namespace fs = std::filesystem;

void replace_with_copy(const fs::path& source, const fs::path& dest) {
    const fs::path partial = dest.parent_path() / (L"." + dest.filename().wstring() + L".partial");
    // CopyFileW takes the content, the times and the attributes (read-only among them).
    if (!CopyFileW(source.c_str(), partial.c_str(), FALSE)) {
        // Read at once, since later calls may overwrite the last error.
        const DWORD error = GetLastError();
        throw std::system_error(
            static_cast<int>(error), std::system_category(),
            "Cannot copy " + path_text(source) + ": " + system_error_text(error));
    }
    if (!MoveFileExW(partial.c_str(), dest.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = GetLastError();
        // The copy may have inherited the read-only attribute, which would make DeleteFileW fail.
        SetFileAttributesW(partial.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(partial.c_str());
        throw std::system_error(
            static_cast<int>(error), std::system_category(),
            "Cannot replace " + path_text(dest) + ": " + system_error_text(error));
    }
}

}  // namespace parlomi::launcher
