/*
 * Hands jobs from any posting thread to one worker through a deque, with the mutex guarding both
 * the deque and the running flag.
 */
#include "job_queue.h"

namespace parlomi {

JobQueue::JobQueue() : thread_([this](std::stop_token stop) { run(stop); }) {}

JobQueue::~JobQueue() {
    shut_down();
}

void JobQueue::post(Job job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

bool JobQueue::busy() const {
    std::lock_guard lock(mutex_);
    return running_ || !jobs_.empty();
}

void JobQueue::shut_down() {
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
}

void JobQueue::run(std::stop_token stop) {
    while (true) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            if (!wake_.wait(lock, stop, [this] { return !jobs_.empty(); })) {
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
            // Set under the same lock as the pop, so busy() can't see the job as neither waiting
            // nor running.
            running_ = true;
        }
        job();
        std::lock_guard lock(mutex_);
        running_ = false;
    }
}

}  // namespace parlomi
