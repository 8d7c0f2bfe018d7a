#pragma once
// What the launcher trusts on disk: only files and folders that belong to the user who runs it
// and that nobody else can write. Another local user must not steer the launcher through its
// configuration, nor make a download write where that user wants.
#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace parlomi::launcher {

// Why an object with this status is not ours to trust, or nothing when it is: owned by `uid`
// (or by root) and writable by neither its group nor others. `what` names it in the text.
std::optional<std::string> distrust_reason(const struct stat& st, uid_t uid,
                                           const std::string& what);

// Creates `folder` (with its parents) when it is missing, writable by us alone, then throws
// std::runtime_error unless it is a real folder (no symbolic link) that we own and nobody else
// can write.
void require_own_folder(const std::filesystem::path& folder);

// Opens `path` for writing as a new regular file (mode 0600) without ever following a link
// there: a regular file or a symbolic link in its place is removed first (a link's target is
// never touched), anything else refuses. Returns the descriptor; throws std::runtime_error.
int create_fresh_file(const std::filesystem::path& path);

}  // namespace parlomi::launcher
