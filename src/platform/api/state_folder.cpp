/*
 * Keeps one path for the whole process behind a mutex; both are function-local statics, so they
 * are constructed on first use, whatever the order of other globals.
 */
#include "state_folder.h"

#include <mutex>

namespace parlomi::platform {
namespace {

std::mutex& folder_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::filesystem::path& folder() {
    static std::filesystem::path path;
    return path;
}

}  // namespace

void set_state_folder(const std::filesystem::path& path) {
    std::lock_guard lock(folder_mutex());
    folder() = path;
}

std::filesystem::path state_folder() {
    std::lock_guard lock(folder_mutex());
    // The copy is made before the lock is released.
    return folder();
}

}  // namespace parlomi::platform
