#pragma once
// An exclusive lock on a file, shared by threads and processes alike: two fetches of the same
// model, in one process or in two, take turns. The lock file itself stays on disk (removing it
// would race with the next taker).

#include <chrono>
#include <filesystem>
#include <functional>
#include <stop_token>

namespace parlomi {

class FileLock {
  public:
    // Creates the file (and its folder) when needed and waits until the lock is held.
    // `on_wait` is called once if the lock is busy at the first try. Throws ModelFetchError
    // (Cancelled) when `stop` is requested while waiting, (Storage) when the file cannot be
    // opened.
    FileLock(const std::filesystem::path& path, std::stop_token stop,
             const std::function<void()>& on_wait = {});
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

  private:
    void release();

#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

}  // namespace parlomi
