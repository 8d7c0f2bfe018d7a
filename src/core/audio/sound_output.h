#pragma once
// Plays short mono sounds (a kept recording, a cue) on the system's default output, in the
// background: play() returns at once. A new sound stops the one still playing. Failures are
// logged, never thrown.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace parlomi::audio {

class SoundOutput {
  public:
    SoundOutput() = default;
    // Stops a sound that still plays and waits for its thread.
    ~SoundOutput();
    SoundOutput(const SoundOutput&) = delete;
    SoundOutput& operator=(const SoundOutput&) = delete;

    void play(std::vector<float> samples, int sample_rate);
    void stop();
    // Sounds handed to play() since construction, and those of them that played to their end.
    std::uint64_t played_count() const { return played_.load(); }
    std::uint64_t finished_count() const { return finished_.load(); }

  private:
    void run(std::vector<float> samples, int sample_rate);

    std::mutex mutex_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> played_{0};
    std::atomic<std::uint64_t> finished_{0};
};

}  // namespace parlomi::audio
