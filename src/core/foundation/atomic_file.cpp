/*
 * Replaces a file by way of a temporary neighbour, with one implementation for POSIX and one for
 * Windows. Both create the neighbour, write and flush it, close it and only then move it over the
 * target. Errors in the helpers become std::system_error, and write_file_atomically deletes the
 * temporary file before passing them on.
 */
#include "atomic_file.h"

#include "owner_only_access.h"

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include "path_text.h"

#include "windows_api.h"

#include <algorithm>
#include <atomic>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace parlomi {
namespace {

#ifndef _WIN32
[[noreturn]] void throw_errno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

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
    // Gives up ownership: with -1 stored, the destructor doesn't close a number that may by then
    // belong to another open file.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// A single write may take only part of the data: if 4 of 10 bytes go out, the next round offers
// the remaining 6. An interrupted call is simply repeated.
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

// Runs after the target has been replaced, so a folder that can't be opened or synced is not
// reported as a failed save.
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
    // For settings.json this gives .settings.json.XXXXXX. mkstemp overwrites the six X's in place,
    // so tmp_name then holds the real name. is_save_leftover in config_manager.cpp recognises this
    // pattern; change both together.
    leaf += ".XXXXXX";
    std::string tmp_name = (folder / leaf).string();

    FdGuard fd(::mkstemp(tmp_name.data()));
    if (fd.get() < 0) {
        throw_errno("cannot create temporary file in " + folder.string());
    }
    try {
        // Always our own mode, whatever the umask and whatever an earlier file (or the file a
        // link pointed to) had: these files are the user's own.
        if (::fchmod(fd.get(), kOwnerOnlyFileMode) != 0) {
            throw_errno("cannot set the mode of the temporary file");
        }
        write_all(fd.get(), contents);
        // Must come before the rename, or a crash could leave the target's name on a file whose
        // data never reached the disk.
        if (::fsync(fd.get()) != 0) {
            throw_errno("cannot flush temporary settings file");
        }
        // Closed by hand because close can still report an error, which the guard's destructor
        // would drop.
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
namespace {

// Takes the code as an argument because write_flush_close closes its handle before throwing, and
// that call may change the last error.
[[noreturn]] void throw_last_error(DWORD error, const std::string& what) {
    throw std::system_error(static_cast<int>(error), std::system_category(), what);
}

// Creates a temporary file of a name of its own beside `target`, open for writing; `tmp`
// receives its name. Beside the target, so that the move never crosses volumes.
HANDLE create_temporary(const std::filesystem::path& target, std::filesystem::path& tmp) {
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path folder =
        target.has_parent_path() ? target.parent_path() : std::filesystem::path(L".");
    // Process 1234 saving settings.json starts with .settings.json.1234.0.tmp; the counter keeps
    // names apart within the process, the id between processes.
    const std::wstring stem =
        L"." + target.filename().wstring() + L"." + std::to_wstring(GetCurrentProcessId()) + L".";
    for (int attempt = 0; attempt < 100; ++attempt) {
        tmp = folder / (stem + std::to_wstring(counter++) + L".tmp");
        HANDLE file = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            return file;
        }
        // Only a name already taken is worth another try, up to 100 in all; other errors end the
        // attempt at once.
        if (const DWORD error = GetLastError(); error != ERROR_FILE_EXISTS) {
            throw_last_error(error, "cannot create temporary file in " + path_to_utf8(folder));
        }
    }
    throw_last_error(ERROR_FILE_EXISTS,
                     "cannot create temporary file in " + path_to_utf8(folder));
}

// Writes everything, then flushes the file's data to the disk; closes the handle either way.
void write_flush_close(HANDLE file, std::string_view data) {
    DWORD error = ERROR_SUCCESS;
    while (!data.empty() && error == ERROR_SUCCESS) {
        // WriteFile takes a 32-bit length, so data goes out in pieces of at most 1 GiB: 2.5 GiB
        // takes at least three calls.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file, data.data(), chunk, &written, nullptr)) {
            error = GetLastError();
        } else {
            data.remove_prefix(written);
        }
    }
    if (error == ERROR_SUCCESS && !FlushFileBuffers(file)) {
        error = GetLastError();
    }
    // Has to happen before the caller moves or deletes the file, as it was opened without sharing.
    CloseHandle(file);
    if (error != ERROR_SUCCESS) {
        throw_last_error(error, "cannot write temporary settings file");
    }
}

}  // namespace

void write_file_atomically(const std::filesystem::path& target, std::string_view contents) {
    std::filesystem::path tmp;
    // Outside the try block: if creation fails, tmp may name a file that belongs to someone else,
    // which must not be deleted.
    HANDLE file = create_temporary(target, tmp);
    try {
        write_flush_close(file, contents);
        // Write-through: the call returns once the move itself is on the disk.
        if (!MoveFileExW(tmp.c_str(), target.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            throw_last_error(GetLastError(), "cannot replace " + path_to_utf8(target));
        }
    } catch (...) {
        DeleteFileW(tmp.c_str());
        throw;
    }
}
#endif

}  // namespace parlomi
