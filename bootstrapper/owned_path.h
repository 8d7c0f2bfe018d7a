#pragma once
// What the launcher trusts on disk: only files and folders that belong to the user who runs it
// and that nobody else can write. Another local user must not steer the launcher through its
// configuration, nor make a download write where that user wants. On Windows the owner and the
// access list stand for the owner and the mode bits: what the user, SYSTEM or the Administrators
// own, and only they can write, is trusted.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/types.h>
#endif

namespace parlomi::launcher {

// The text of the file at `path` when it is a regular file (no link) that we may trust; empty
// text and `refused` set to why when it is not ("<what> is a symbolic link", "... belongs to
// another user ..."). A missing file is no refusal: empty text.
std::string read_trusted_text(const std::filesystem::path& path, const std::string& what,
                              std::string& refused);

// Creates `folder` (with its parents) when it is missing, writable by us alone, then throws
// std::runtime_error unless it is a real folder (no symbolic link) that we own and nobody else
// can write.
void require_own_folder(const std::filesystem::path& folder);

// Opens `path` for writing as a new regular file of ours without ever following a link there:
// a regular file or a link in its place is removed first (a link's target is never touched),
// anything else refuses. Throws std::runtime_error.
std::FILE* open_fresh_file(const std::filesystem::path& path);

#ifndef _WIN32

// Why an object with this status is not ours to trust, or nothing when it is: owned by `uid`
// (or by root) and writable by neither its group nor others. `what` names it in the text.
std::optional<std::string> distrust_reason(const struct stat& st, uid_t uid,
                                           const std::string& what);

// Opens `path` for writing as a new regular file (mode 0600) without ever following a link
// there: a regular file or a symbolic link in its place is removed first (a link's target is
// never touched), anything else refuses. Returns the descriptor; throws std::runtime_error.
int create_fresh_file(const std::filesystem::path& path);
#endif

}  // namespace parlomi::launcher
