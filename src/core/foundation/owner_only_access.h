#pragma once
// Folders and files that only their owner may read: the data folder and what it keeps
// (settings, history, recordings, logs) hold transcripts and must stay private whatever the
// umask. On Linux the folders get mode 0700 and the files 0600; on Windows nothing changes
// (the folders under the user's profile inherit an access list that admits only that user).

#include <filesystem>

namespace parlomi {

// The mode of a file that we create for ourselves (0600).
inline constexpr unsigned kOwnerOnlyFileMode = 0600;

// Creates `folder` (and missing parents) and takes away every permission of the group and of
// others from it, when it is a real folder (not a link) that belongs to us. Throws
// std::filesystem::filesystem_error when it cannot be created.
void make_folder_owner_only(const std::filesystem::path& folder);

// Takes away every permission of the group and of others from `file`, when it is a regular
// file (not a link) that belongs to us; a missing file is no error. Never throws.
void make_file_owner_only(const std::filesystem::path& file);

}  // namespace parlomi
