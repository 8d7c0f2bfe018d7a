/*
 * Opens a file once, notes its size and serves reads that name their own offset, with one version
 * for Windows and one for POSIX. No read relies on a shared file position, so read_at can be const
 * and called from several threads. A read may return fewer bytes than asked for, so callers must
 * loop until they have enough or get 0. The size is taken at opening and not refreshed.
 */
#include "positional_file.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace parlomi::ct2 {

namespace {

std::string utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

#ifdef _WIN32
[[noreturn]] void throw_error(DWORD error, const std::string& what) {
    throw std::system_error(static_cast<int>(error), std::system_category(), what);
}
#else
[[noreturn]] void throw_error(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}
#endif

}  // namespace

#ifdef _WIN32
PositionalFile::PositionalFile(const std::filesystem::path& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        throw_error(GetLastError(), "cannot open " + utf8(path));
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) {
        // Saved first, as CloseHandle may overwrite it. The handle is closed by hand because a
        // throwing constructor never runs the destructor.
        const DWORD error = GetLastError();
        CloseHandle(file);
        throw_error(error, "cannot read the size of " + utf8(path));
    }
    handle_ = file;
    size_ = static_cast<std::uint64_t>(size.QuadPart);
}

PositionalFile::~PositionalFile() { CloseHandle(static_cast<HANDLE>(handle_)); }

std::size_t PositionalFile::read_at(std::uint64_t offset, void* dst, std::size_t n) const {
    // The offset travels with the call, so concurrent reads never share a file position.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    // An offset of 5 GiB, 0x140000000, splits into Offset 0x40000000 and OffsetHigh 1.
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    // ReadFile counts in 32 bits, so one call is held to 1 GiB at most.
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
    DWORD got = 0;
    if (!ReadFile(static_cast<HANDLE>(handle_), dst, chunk, &got, &at)) {
        // With an OVERLAPPED offset, reading at the end fails with this code; it is turned into
        // the 0 that pread returns there.
        if (GetLastError() == ERROR_HANDLE_EOF) {
            return 0;
        }
        throw_error(GetLastError(), "read failed");
    }
    return got;
}
#else
PositionalFile::PositionalFile(const std::filesystem::path& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        throw_error(errno, "cannot open " + utf8(path));
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || st.st_size < 0) {
        const int error = errno;
        ::close(fd_);
        throw_error(error, "cannot read the size of " + utf8(path));
    }
    size_ = static_cast<std::uint64_t>(st.st_size);
}

PositionalFile::~PositionalFile() { ::close(fd_); }

std::size_t PositionalFile::read_at(std::uint64_t offset, void* dst, std::size_t n) const {
    while (true) {
        const ssize_t got = ::pread(fd_, dst, n, static_cast<off_t>(offset));
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        // EINTR means a signal came before anything was read, so the same read is tried again.
        if (errno != EINTR) {
            throw_error(errno, "read failed");
        }
    }
}
#endif

}  // namespace parlomi::ct2
