#pragma once
// Turns successive readings of a process's processor time into its share of the whole machine:
// processor time used since the previous reading ÷ wall time elapsed since then × 100, divided
// by the number of logical processors. A process that keeps one of four processors busy
// reads 25.

#include <chrono>
#include <optional>

namespace parlomi {

class CpuShareMeter {
  public:
    using Clock = std::chrono::steady_clock;

    explicit CpuShareMeter(unsigned logical_processors);

    // Records a reading taken at `now` and returns the share since the previous one; empty for
    // the first reading, which only sets the starting point.
    std::optional<double> add_reading(std::chrono::nanoseconds cpu_time, Clock::time_point now);

  private:
    unsigned logical_processors_;
    std::optional<std::chrono::nanoseconds> last_cpu_;
    Clock::time_point last_time_{};
};

// `value` rounded to the nearest tenth (812.34 -> 812.3, 0.05 -> 0.1).
double round_to_tenth(double value);

}  // namespace parlomi
