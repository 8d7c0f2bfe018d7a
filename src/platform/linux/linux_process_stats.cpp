// Process statistics on Linux, read from /proc/self.

#include "platform_error.h"
#include "process_stats.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace parlomi::platform {
namespace {

std::string read_line(const char* path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) {
        throw Error(std::string("cannot read ") + path);
    }
    return line;
}

long system_value(int name, const char* what) {
    const long value = ::sysconf(name);
    if (value <= 0) {
        throw Error(std::string("the system does not report its ") + what);
    }
    return value;
}

class LinuxProcessStats final : public ProcessStats {
  public:
    std::chrono::nanoseconds cpu_time() override {
        // /proc/self/stat: "pid (comm) state ..."; the command name may hold blanks and
        // parentheses, so the fields are counted from the last ')'. utime and stime are fields
        // 14 and 15 of the line, in clock ticks.
        const std::string line = read_line("/proc/self/stat");
        const auto close = line.rfind(')');
        if (close == std::string::npos) {
            throw Error("unexpected format of /proc/self/stat");
        }
        std::istringstream fields(line.substr(close + 1));
        std::string skipped;
        for (int field = 3; field <= 13; ++field) {
            fields >> skipped;
        }
        unsigned long long user_ticks = 0;
        unsigned long long system_ticks = 0;
        if (!(fields >> user_ticks >> system_ticks)) {
            throw Error("unexpected format of /proc/self/stat");
        }
        const auto ticks_per_second =
            static_cast<unsigned long long>(system_value(_SC_CLK_TCK, "clock tick rate"));
        const unsigned long long ticks = user_ticks + system_ticks;
        return std::chrono::seconds(ticks / ticks_per_second) +
               std::chrono::nanoseconds((ticks % ticks_per_second) * 1'000'000'000ULL /
                                        ticks_per_second);
    }

    std::uint64_t resident_bytes() override {
        // /proc/self/statm: size resident shared text lib data dt, in pages.
        std::istringstream fields(read_line("/proc/self/statm"));
        unsigned long long size_pages = 0;
        unsigned long long resident_pages = 0;
        if (!(fields >> size_pages >> resident_pages)) {
            throw Error("unexpected format of /proc/self/statm");
        }
        return resident_pages * static_cast<std::uint64_t>(system_value(_SC_PAGESIZE, "page size"));
    }

    unsigned logical_processors() override {
        const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
        return count > 0 ? static_cast<unsigned>(count) : 1U;
    }
};

}  // namespace

std::unique_ptr<ProcessStats> make_process_stats() {
    return std::make_unique<LinuxProcessStats>();
}

}  // namespace parlomi::platform
