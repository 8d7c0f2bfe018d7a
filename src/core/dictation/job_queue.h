#pragma once
// One worker thread that runs jobs one at a time, in the order they were queued. Queuing never
// blocks. Destruction waits for the running job and abandons the jobs still waiting.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace parlomi {

class JobQueue {
  public:
    using Job = std::function<void()>;

    JobQueue();
    ~JobQueue();

    JobQueue(const JobQueue&) = delete;
    JobQueue& operator=(const JobQueue&) = delete;

    void post(Job job);
    // True while a job runs or waits. Any thread.
    bool busy() const;
    // Stops taking jobs, waits for the running one and ends the thread. Idempotent.
    void shut_down();

  private:
    void run(std::stop_token stop);

    mutable std::mutex mutex_;
    bool running_ = false;
    std::condition_variable_any wake_;
    std::deque<Job> jobs_;
    std::jthread thread_;
};

}  // namespace parlomi
