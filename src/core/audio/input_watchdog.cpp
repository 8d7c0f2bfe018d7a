/*
 * Polls a recording from a thread of its own: run() feeds the probe's clock, block count and end
 * flag to an InputLossDetector at each interval. The destructor sets stopping_ under the mutex,
 * wakes the thread and joins it.
 */
#include "input_watchdog.h"

#include "input_loss_detector.h"
#include "logging.h"

#include <utility>

namespace parlomi::audio {

InputWatchdog::InputWatchdog(Probe probe, double stall_limit, std::chrono::milliseconds interval)
    : thread_([this, probe = std::move(probe), stall_limit, interval]() mutable {
          run(std::move(probe), stall_limit, interval);
      }) {}

InputWatchdog::~InputWatchdog() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void InputWatchdog::run(Probe probe, double stall_limit, std::chrono::milliseconds interval) {
    InputLossDetector detector(stall_limit, probe.clock());
    std::unique_lock lock(mutex_);
    // Returns false on a timeout, which means another check is due, and true once stopping_ is
    // set, even if that happened before the wait began.
    while (!wake_.wait_for(lock, interval, [this] { return stopping_; })) {
        if (auto loss = detector.check(probe.clock(), probe.blocks(), probe.ended())) {
            log_error("{}", *loss);
            if (probe.lost) {
                probe.lost(*loss);
            }
        }
    }
}

}  // namespace parlomi::audio
