/*
 * Sends each message with its newline to standard output by raw write calls, under a mutex so that
 * lines from several threads don't mix.
 */
#include "console_log.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

namespace parlomi::launcher {

void log(std::string_view msg) {
    static std::mutex mutex;
    std::string line(msg);
    line += '\n';
    std::lock_guard lock(mutex);
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, data, left);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;  // no standard output, a closed pipe, a full disk: dropped
        }
        // A write may take only part of the line; the loop resumes at the first unsent byte.
        data += n;
        left -= static_cast<std::size_t>(n);
    }
}

}  // namespace parlomi::launcher
