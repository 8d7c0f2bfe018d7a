// Process statistics on Windows: the process times and the working set.

#include "platform_error.h"
#include "process_stats.h"

#include <windows.h>
// psapi.h needs the types of windows.h.
#include <psapi.h>

#include <string>

namespace parlomi::platform {
namespace {

// Joins the two 32-bit halves; the cast comes before the shift so that the high half is not lost.
std::uint64_t to_u64(const FILETIME& time) {
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// Returns the Error for the caller to throw. It must be called straight after the failing
// function, before another call changes the last error code.
Error last_error(const char* what) {
    return Error(std::string(what) + " failed (error " + std::to_string(::GetLastError()) + ")");
}

class WindowsProcessStats final : public ProcessStats {
  public:
    // Kernel and user time of all the process's threads since it started, so it can grow faster
    // than the clock. For example 15,000,000 units become 1,500,000,000 ns, or 1.5 s.
    std::chrono::nanoseconds cpu_time() override {
        FILETIME created{};
        FILETIME exited{};
        FILETIME kernel{};
        FILETIME user{};
        if (!::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user)) {
            throw last_error("GetProcessTimes");
        }
        // FILETIME durations count 100-nanosecond units.
        return std::chrono::nanoseconds((to_u64(kernel) + to_u64(user)) * 100);
    }

    std::uint64_t resident_bytes() override {
        PROCESS_MEMORY_COUNTERS counters{};
        counters.cb = sizeof(counters);
        if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof(counters))) {
            throw last_error("GetProcessMemoryInfo");
        }
        return counters.WorkingSetSize;
    }

    unsigned logical_processors() override {
        const DWORD count = ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
        // A count of 0 means the call failed; 1 is reported instead, so the result is at least
        // one.
        return count > 0 ? static_cast<unsigned>(count) : 1U;
    }
};

}  // namespace

std::unique_ptr<ProcessStats> make_process_stats() {
    return std::make_unique<WindowsProcessStats>();
}

}  // namespace parlomi::platform
