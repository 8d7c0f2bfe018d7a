#pragma once
// Sample storage for one recording, written by the audio thread and read by the controlling
// thread without a lock.
//
// The samples live in fixed-size chunks. The chunks for `reserved_samples` are allocated up front
// (their pages are only touched as the recording fills them); a longer recording grows by one
// whole chunk at a time, so the writer allocates at most once per chunk. The chunk table has a
// fixed size and never moves, and the sample count is published with release ordering after
// the samples are written: a reader that loads the count sees every sample below it, even while
// the writer goes on appending.

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

namespace parlomi::audio {

class RecordingBuffer {
  public:
    // 2^20 samples: a little over a minute of 16 kHz mono, 4 MiB.
    static constexpr std::size_t kChunkSamples = std::size_t{1} << 20;
    // With the default chunk, about 18 hours of 16 kHz mono.
    static constexpr std::size_t kMaxChunks = 1024;

    explicit RecordingBuffer(std::size_t reserved_samples,
                             std::size_t chunk_samples = kChunkSamples,
                             std::size_t max_chunks = kMaxChunks);

    RecordingBuffer(const RecordingBuffer&) = delete;
    RecordingBuffer& operator=(const RecordingBuffer&) = delete;

    // Writer side; one writer at a time. Stores the samples after those already stored; what
    // does not fit (chunk table full, or no memory for a new chunk) is counted as dropped.
    void append(const float* samples, std::size_t count);

    // Reader side, any thread.
    std::size_t size() const { return size_.load(std::memory_order_acquire); }
    std::size_t dropped() const { return dropped_.load(std::memory_order_relaxed); }
    // The first size() samples, in order.
    std::vector<float> to_vector() const;

    // Empties the buffer and gives back the chunks grown beyond the reservation. Only while no
    // writer runs.
    void clear();

    std::size_t reserved_chunks() const { return reserved_chunks_; }
    std::size_t allocated_chunks() const;

  private:
    const std::size_t chunk_samples_;
    const std::size_t max_chunks_;
    const std::size_t reserved_chunks_;
    std::unique_ptr<std::unique_ptr<float[]>[]> chunks_;
    std::atomic<std::size_t> size_{0};
    std::atomic<std::size_t> dropped_{0};
};

}  // namespace parlomi::audio
