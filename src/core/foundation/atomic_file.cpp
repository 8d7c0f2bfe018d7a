#include "atomic_file.h"

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <windows.h>

#include <fstream>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace parlomi {
namespace {

[[noreturn]] void throw_errno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

#ifndef _WIN32
class FdGuard {
public:
    explicit FdGuard(int fd) : fd_(fd) {}
    ~FdGuard() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

void write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw_errno("cannot write temporary settings file");
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
}

void sync_folder(const std::filesystem::path& folder) {
    const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);  // best effort: makes the rename itself durable
        ::close(dfd);
    }
}
#endif

}  // namespace

#ifndef _WIN32
void write_file_atomically(const std::filesystem::path& target, std::string_view contents) {
    const std::filesystem::path folder =
        target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    std::string leaf = ".";
    leaf += target.filename().string();
    leaf += ".XXXXXX";
    std::string tmp_name = (folder / leaf).string();

    FdGuard fd(::mkstemp(tmp_name.data()));
    if (fd.get() < 0) {
        throw_errno("cannot create temporary file in " + folder.string());
    }
    try {
        struct stat old {};
        const mode_t mode = ::stat(target.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
        ::fchmod(fd.get(), mode);
        write_all(fd.get(), contents);
        if (::fsync(fd.get()) != 0) {
            throw_errno("cannot flush temporary settings file");
        }
        if (::close(fd.release()) != 0) {
            throw_errno("cannot close temporary settings file");
        }
        if (::rename(tmp_name.c_str(), target.c_str()) != 0) {
            throw_errno("cannot replace " + target.string());
        }
    } catch (...) {
        ::unlink(tmp_name.c_str());
        throw;
    }
    sync_folder(folder);
}
#else
void write_file_atomically(const std::filesystem::path& target, std::string_view contents) {
    std::filesystem::path tmp = target;
    tmp += L".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) {
            throw_errno("cannot create temporary file " + tmp.string());
        }
        out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
        out.flush();
        if (!out) {
            std::error_code ignored;
            std::filesystem::remove(tmp, ignored);
            throw_errno("cannot write temporary file " + tmp.string());
        }
    }
    if (!MoveFileExW(tmp.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD err = GetLastError();
        std::error_code ignored;
        std::filesystem::remove(tmp, ignored);
        throw std::system_error(static_cast<int>(err), std::system_category(),
                                "cannot replace " + target.string());
    }
}
#endif

}  // namespace parlomi
