/*
 * Repeats a task on its own thread, sleeping on a condition variable between runs and letting go
 * of the mutex while the task works.
 */
#include "periodic_thread.h"

#include <utility>

namespace parlomi::audio {

PeriodicThread::PeriodicThread(std::function<void()> task, std::chrono::milliseconds interval) {
    thread_ = std::thread([this, task = std::move(task), interval] {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            lock.unlock();
            task();
            lock.lock();
            wake_.wait_for(lock, interval, [this] { return stopping_ || woken_; });
            // Cleared only after the wait, so a wake() during the task makes the next wait return
            // at once.
            woken_ = false;
        }
    });
}

PeriodicThread::~PeriodicThread() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void PeriodicThread::wake() {
    {
        std::lock_guard lock(mutex_);
        woken_ = true;
    }
    wake_.notify_all();
}

}  // namespace parlomi::audio
