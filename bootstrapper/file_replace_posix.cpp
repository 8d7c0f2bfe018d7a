/*
 * Replaces a file by copying the source to a hidden neighbour, giving that copy the source's mode
 * and times, and renaming it over the destination. The neighbour shares the destination's folder,
 * so the rename swaps the name in one step. Until then the old destination stays as it was.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "file_replace.h"

namespace parlomi::launcher {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void throw_errno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

void replace_with_copy(const fs::path& source, const fs::path& dest) {
    struct stat info {};
    if (::stat(source.c_str(), &info) != 0) {
        throw_errno("Cannot read " + source.string());
    }
    // For "app/tool" this is "app/.tool.partial".
    const fs::path partial = dest.parent_path() / ("." + dest.filename().string() + ".partial");
    fs::copy_file(source, partial, fs::copy_options::overwrite_existing);
    if (::chmod(partial.c_str(), info.st_mode & 07777) != 0) {
        // unlink may change errno, and throw_errno reads it.
        const int saved = errno;
        ::unlink(partial.c_str());
        errno = saved;
        throw_errno("Cannot set the permissions of " + dest.string());
    }
    // Set after the copy, because writing the content would change the modification time again.
    const std::array<timespec, 2> times{info.st_atim, info.st_mtim};
    if (::utimensat(AT_FDCWD, partial.c_str(), times.data(), 0) != 0) {
        const int saved = errno;
        ::unlink(partial.c_str());
        errno = saved;
        throw_errno("Cannot set the times of " + dest.string());
    }
    if (::rename(partial.c_str(), dest.c_str()) != 0) {
        const int saved = errno;
        ::unlink(partial.c_str());
        errno = saved;
        throw_errno("Cannot replace " + dest.string());
    }
}

}  // namespace parlomi::launcher
