#include "owner_only_access.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#endif

namespace parlomi {

namespace {

#ifndef _WIN32
// Drops the group's and others' bits of `path` when lstat shows `kind` owned by us.
void restrict_if_ours(const std::filesystem::path& path, mode_t kind) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || (info.st_mode & S_IFMT) != kind ||
        info.st_uid != ::geteuid()) {
        return;
    }
    if ((info.st_mode & 077) != 0) {
        ::chmod(path.c_str(), info.st_mode & 07700);
    }
}
#endif

}  // namespace

void make_folder_owner_only(const std::filesystem::path& folder) {
#ifndef _WIN32
    // A missing folder is made with 0700 from the start, never briefly open to others.
    if (!folder.empty() && !std::filesystem::exists(folder)) {
        if (folder.has_parent_path() && folder.parent_path() != folder) {
            std::filesystem::create_directories(folder.parent_path());
        }
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            std::filesystem::create_directories(folder);  // throws with the reason
        }
    }
    std::filesystem::create_directories(folder);
    restrict_if_ours(folder, S_IFDIR);
#else
    std::filesystem::create_directories(folder);
#endif
}

void make_file_owner_only(const std::filesystem::path& file) {
#ifndef _WIN32
    restrict_if_ours(file, S_IFREG);
#else
    (void)file;
#endif
}

}  // namespace parlomi
