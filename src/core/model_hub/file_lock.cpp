#include "file_lock.h"

#include "fetch_error.h"

#include <system_error>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace parlomi {

namespace fs = std::filesystem;

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(50);

[[noreturn]] void fail_open(const fs::path& path, const std::error_code& ec) {
    throw ModelFetchError(ModelFetchError::Kind::Storage,
                          "Cannot open lock file " + path.string() + ": " + ec.message());
}

}  // namespace

FileLock::FileLock(const fs::path& path, std::stop_token stop,
                   const std::function<void()>& on_wait) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) {
        fail_open(path, ec);
    }
    bool told = false;
#ifdef _WIN32
    handle_ = CreateFileW(path.wstring().c_str(), GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) {
        handle_ = nullptr;
        fail_open(path, std::error_code(static_cast<int>(GetLastError()), std::system_category()));
    }
    for (;;) {
        OVERLAPPED overlapped{};
        if (LockFileEx(handle_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                       &overlapped)) {
            return;
        }
#else
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        fail_open(path, std::error_code(errno, std::generic_category()));
    }
    for (;;) {
        // flock() locks belong to the open file description, so two threads that opened the
        // file separately exclude each other just as two processes do.
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
            return;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            const std::error_code err(errno, std::generic_category());
            ::close(fd_);
            fd_ = -1;
            fail_open(path, err);
        }
#endif
        if (!told && on_wait) {
            on_wait();
        }
        told = true;
        if (stop.stop_requested()) {
            release();
            throw ModelFetchError(ModelFetchError::Kind::Cancelled, "Download cancelled");
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

FileLock::~FileLock() {
    release();
}

void FileLock::release() {
#ifdef _WIN32
    if (handle_ != nullptr) {
        OVERLAPPED overlapped{};
        UnlockFileEx(handle_, 0, 1, 0, &overlapped);
        CloseHandle(handle_);
        handle_ = nullptr;
    }
#else
    if (fd_ >= 0) {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
        fd_ = -1;
    }
#endif
}

}  // namespace parlomi
