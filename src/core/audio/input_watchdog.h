#pragma once
// A thread on the controlling side that watches a running recording for a lost input device
// (see InputLossDetector) and logs the loss once, as an error, then tells `lost` (if any) on its
// own thread. It never touches the stream.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace parlomi::audio {

class InputWatchdog {
  public:
    struct Probe {
        std::function<std::uint64_t()> blocks;  // blocks recorded so far
        std::function<bool()> ended;            // whether the stream has ended
        std::function<double()> clock;          // seconds
        std::function<void(const std::string& why)> lost;  // once per loss; may be null
    };

    // Starts watching at once; checks every `interval`.
    InputWatchdog(Probe probe, double stall_limit, std::chrono::milliseconds interval);
    // Stops watching and waits for the thread.
    ~InputWatchdog();

    InputWatchdog(const InputWatchdog&) = delete;
    InputWatchdog& operator=(const InputWatchdog&) = delete;

  private:
    void run(Probe probe, double stall_limit, std::chrono::milliseconds interval);

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;  // guarded by mutex_
    std::thread thread_;
};

}  // namespace parlomi::audio
