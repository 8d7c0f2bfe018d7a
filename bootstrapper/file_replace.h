#pragma once
// One file of the application folder replaced by a copy of its source.
#include <filesystem>

namespace parlomi::launcher {

// Replaces `dest` with `source`'s content, modification time and permission bits (on Windows
// its read-only attribute). The copy is written beside the destination and then moved over it.
// On Linux that replaces a destination held open too (the running application's own binary);
// Windows refuses to replace a running program, and the refresh then stops with that error.
// Throws std::system_error or std::filesystem::filesystem_error.
void replace_with_copy(const std::filesystem::path& source, const std::filesystem::path& dest);

}  // namespace parlomi::launcher
