#pragma once
// Listens to the harness's virtual microphone from this process, beside whatever else records
// from it, and counts the loud markers (MicFeeder's tones) that have gone through it. A test
// that must act after a marker has reached the microphone waits for that event instead of a
// fixed time, which a busy machine can stretch.

#include <sys/types.h>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace parlomi::test {

class MicListener {
  public:
    MicListener();
    ~MicListener();
    MicListener(const MicListener&) = delete;
    MicListener& operator=(const MicListener&) = delete;

    bool ok() const { return recorder_ > 0; }

    // Loud samples heard so far (louder than MicFeeder's noise).
    std::uint64_t loud_samples() const { return loud_samples_.load(); }
    // Waits until at least `count` loud samples have been heard in all and the input has been
    // quiet for a few milliseconds since the last of them; false after `timeout`. A marker can
    // reach the microphone in pieces, with gaps, when the player falls behind on a busy machine:
    // counting its loud samples tells when all of it has gone through.
    bool wait_until_heard(std::uint64_t count, std::chrono::milliseconds timeout) const;

  private:
    void run();

    pid_t recorder_ = -1;  // parec, writing into input_
    int input_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<std::uint64_t> loud_samples_{0};
    std::atomic<bool> quiet_{true};  // no loud sample in the last few milliseconds
    std::thread thread_;
};

}  // namespace parlomi::test
