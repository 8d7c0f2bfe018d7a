/*
 * Each reading is measured against the stored previous one and then replaces it, so a share covers
 * just the interval between two calls.
 */
#include "cpu_share_meter.h"

#include <algorithm>
#include <cmath>

namespace parlomi {

// A count of 0 becomes 1, keeping the division in add_reading defined.
CpuShareMeter::CpuShareMeter(unsigned logical_processors)
    : logical_processors_(std::max(logical_processors, 1U)) {}

std::optional<double> CpuShareMeter::add_reading(std::chrono::nanoseconds cpu_time,
                                                 Clock::time_point now) {
    std::optional<double> share;
    if (last_cpu_) {
        const double cpu_seconds = std::chrono::duration<double>(cpu_time - *last_cpu_).count();
        const double wall_seconds = std::chrono::duration<double>(now - last_time_).count();
        // With 2 s of processor time over 1 s on 4 processors this gives 50; no elapsed time gives
        // 0.
        share = wall_seconds > 0.0
                    ? cpu_seconds / wall_seconds * 100.0 / static_cast<double>(logical_processors_)
                    : 0.0;
    }
    last_cpu_ = cpu_time;
    last_time_ = now;
    return share;
}

double round_to_tenth(double value) {
    return std::round(value * 10.0) / 10.0;
}

}  // namespace parlomi
