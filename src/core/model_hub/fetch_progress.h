#pragma once
// Bytes done and bytes in all across the files of one fetch, reported through the caller's
// callback at most every 100 ms (and always when the count reaches the total), so that a
// download screen is not flooded.

#include <chrono>
#include <cstdint>
#include <functional>

namespace parlomi {

using ProgressCallback = std::function<void(std::uint64_t done, std::uint64_t total)>;

class FetchProgress {
  public:
    explicit FetchProgress(ProgressCallback callback) : callback_(std::move(callback)) {}

    void set_total(std::uint64_t total) { total_ = total; }
    void add(std::uint64_t bytes) { move_to(done_ + bytes); }
    // A file that has to start over gives back what it had counted.
    void take_back(std::uint64_t bytes) { move_to(bytes > done_ ? 0 : done_ - bytes); }
    // Reports the current state now.
    void report();
    // Reports the current state if it has not been reported yet (the last bytes before a
    // silence would otherwise wait for the next ones).
    void flush();

    std::uint64_t done() const { return done_; }
    std::uint64_t total() const { return total_; }

  private:
    void move_to(std::uint64_t done);

    ProgressCallback callback_;
    std::uint64_t done_ = 0;
    std::uint64_t total_ = 0;
    std::uint64_t reported_done_ = 0;
    bool reported_ = false;
    std::chrono::steady_clock::time_point last_report_{};
};

}  // namespace parlomi
