#pragma once
// Feeds the harness's virtual microphone from this process: a quiet noise all the time, with a
// loud marker (a 1 kHz tone) written on request. The player keeps only about 10 ms of audio
// ahead, so a marker reaches the microphone some 10 to 20 ms after its write.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

namespace parlomi::test {

class MicFeeder {
  public:
    static constexpr int kSampleRate = 16000;
    static constexpr float kMarkerAmplitude = 0.5f;
    static constexpr float kNoiseAmplitude = 0.001f;

    // Starts the player; ok() tells whether it runs.
    MicFeeder();
    ~MicFeeder();
    MicFeeder(const MicFeeder&) = delete;
    MicFeeder& operator=(const MicFeeder&) = delete;

    bool ok() const { return player_ != nullptr; }

    // Writes a marker of `seconds` next; waits until it is written and returns when its first
    // sample went to the player (seconds of the steady clock).
    double write_marker(double seconds);
    // Waits until `seconds` of audio more have been written after this call.
    void wait_written(double seconds);

    // The index of the first sample louder than the noise at or after `from`; -1 when none.
    static std::int64_t find_loud(const std::vector<float>& samples, std::int64_t from = 0);
    // The first loud sample of the last stretch of loud samples (no gap longer than a
    // millisecond); -1 when none.
    static std::int64_t last_loud_stretch(const std::vector<float>& samples);
    // Samples louder than the noise.
    static std::size_t count_loud(const std::vector<float>& samples);

  private:
    void run();

    std::FILE* player_ = nullptr;
    std::atomic<bool> stopping_{false};
    std::atomic<std::int64_t> marker_samples_{0};  // length of the requested markers
    std::atomic<std::uint64_t> markers_requested_{0};
    std::atomic<std::uint64_t> markers_written_{0};  // set after marker_written_at_
    std::atomic<double> marker_written_at_{0.0};
    std::atomic<std::uint64_t> samples_written_{0};
    std::thread thread_;
};

}  // namespace parlomi::test
