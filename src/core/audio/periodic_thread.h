#pragma once
// A thread that runs one task now and then until it is destroyed.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace parlomi::audio {

class PeriodicThread {
  public:
    // Runs `task` at once and then every `interval`.
    PeriodicThread(std::function<void()> task, std::chrono::milliseconds interval);
    // Waits for a running task and ends the thread.
    ~PeriodicThread();

    PeriodicThread(const PeriodicThread&) = delete;
    PeriodicThread& operator=(const PeriodicThread&) = delete;

    // Runs the task soon instead of at the end of the current interval.
    void wake();

  private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;  // guarded by mutex_
    bool woken_ = false;     // guarded by mutex_
    std::thread thread_;
};

}  // namespace parlomi::audio
