#pragma once
// How fast a download moves and when it will end: the speed over the last few seconds of
// progress reports, and the time left at that speed. A count that goes back (a file that
// starts over) starts the measurement afresh. Also the line a screen shows for it
// ("12.3 MB of 244.5 MB, 1.2 MB/s, 3 min left").

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>

namespace parlomi {

class TransferRate {
  public:
    // Speeds are measured over the reports of the last `window_seconds`.
    explicit TransferRate(double window_seconds = 5.0) : window_(window_seconds) {}

    // A report: `done` bytes at `now` (seconds of a monotonic clock).
    void add(double now, std::uint64_t done);
    // Bytes per second; 0 until the reports span at least kMinimumSpan seconds.
    double bytes_per_second() const;
    // Seconds until `total` at the current speed; none while the speed is not known.
    std::optional<double> seconds_left(std::uint64_t total) const;

    static constexpr double kMinimumSpan = 0.5;

  private:
    double window_;
    std::deque<std::pair<double, std::uint64_t>> samples_;
};

// "1.5 MB" (decimal units, as download sizes are given).
std::string format_bytes(std::uint64_t bytes);
// "45 s left", "3 min left", "1 h 5 min left".
std::string format_time_left(double seconds);
// "12.3 MB of 244.5 MB, 1.2 MB/s, 3 min left"; the speed and the time are left out while
// unknown, the total while it is 0.
std::string format_transfer(std::uint64_t done, std::uint64_t total, double bytes_per_second,
                            std::optional<double> seconds_left);

}  // namespace parlomi
