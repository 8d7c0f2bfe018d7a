#pragma once
// What the running process costs the machine: its processor time so far, its resident memory,
// and the machine's number of logical processors.

#include <chrono>
#include <cstdint>
#include <memory>

namespace parlomi::platform {

class ProcessStats {
  public:
    virtual ~ProcessStats() = default;

    // Processor time (user plus kernel, all threads) that this process has used since it
    // started. Throws platform::Error.
    virtual std::chrono::nanoseconds cpu_time() = 0;

    // This process's resident memory in bytes (the working set on Windows). Throws
    // platform::Error.
    virtual std::uint64_t resident_bytes() = 0;

    // Logical processors of the machine that are online; at least 1.
    virtual unsigned logical_processors() = 0;
};

// The statistics of the calling process on this system.
std::unique_ptr<ProcessStats> make_process_stats();

}  // namespace parlomi::platform
