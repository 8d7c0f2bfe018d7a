#pragma once

#include <filesystem>
#include <string_view>

namespace parlomi {

// Replaces `target` with `contents` so that a crash at any moment leaves either the old or the
// new complete file: the text goes to a temporary file in the same folder, is flushed to disk
// and then renamed over the target (on Windows moved over it with MoveFileExW, write-through,
// so that the call returns once the move is on the disk). On Linux the new file has mode 0600,
// whatever the umask and the old file's mode; a link at `target` is replaced by the file. Throws std::system_error on failure; the temporary file is
// removed and the old file left as it was.
void write_file_atomically(const std::filesystem::path& target, std::string_view contents);

}  // namespace parlomi
