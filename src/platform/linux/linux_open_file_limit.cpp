// The limit of open files on Linux: RLIMIT_NOFILE.

#include "open_file_limit.h"

#include <sys/resource.h>

#include <fstream>

namespace parlomi::platform {

std::optional<std::uint64_t> raise_open_file_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return std::nullopt;
    }
    if (limit.rlim_cur != limit.rlim_max) {
        rlimit raised = limit;
        if (raised.rlim_max == RLIM_INFINITY) {
            // No descriptor table grows past fs.nr_open, whatever the hard limit says.
            std::uint64_t nr_open = 1024 * 1024;
            std::ifstream("/proc/sys/fs/nr_open") >> nr_open;
            raised.rlim_cur = static_cast<rlim_t>(nr_open);
        } else {
            raised.rlim_cur = raised.rlim_max;
        }
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            limit = raised;
        }
    }
    return static_cast<std::uint64_t>(limit.rlim_cur);
}

}  // namespace parlomi::platform
