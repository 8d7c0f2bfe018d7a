/*
 * Collects samples in equal chunks reached through a table of fixed length, so growing never moves
 * samples already stored. append() fills the chunks in order and allocates beyond the reserved
 * ones as needed; to_vector() joins them into one block. size_ is published after the copying, and
 * samples that find no room are counted in dropped_.
 */
#include "recording_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace parlomi::audio {

// Both chunk values are raised to at least 1, which keeps the divisions valid. The reserve is
// rounded up to whole chunks: 5000 samples in chunks of 2000 reserve 3.
RecordingBuffer::RecordingBuffer(std::size_t reserved_samples, std::size_t chunk_samples,
                                 std::size_t max_chunks)
    : chunk_samples_(std::max<std::size_t>(chunk_samples, 1)),
      max_chunks_(std::max<std::size_t>(max_chunks, 1)),
      reserved_chunks_(
          std::min(max_chunks_, (reserved_samples + chunk_samples_ - 1) / chunk_samples_)),
      chunks_(std::make_unique<std::unique_ptr<float[]>[]>(max_chunks_)) {
    for (std::size_t i = 0; i < reserved_chunks_; ++i) {
        // Uninitialised on purpose: the system maps the pages when they are first written.
        chunks_[i].reset(new float[chunk_samples_]);
    }
}

void RecordingBuffer::append(const float* samples, std::size_t count) {
    std::size_t size = size_.load(std::memory_order_relaxed);  // only this writer changes it
    while (count > 0) {
        const std::size_t chunk = size / chunk_samples_;
        const std::size_t offset = size % chunk_samples_;
        if (chunk >= max_chunks_) {
            break;
        }
        if (!chunks_[chunk]) {
            // A failed allocation gives null instead of throwing; the loop then ends, and what was
            // already copied is kept.
            chunks_[chunk].reset(new (std::nothrow) float[chunk_samples_]);
            if (!chunks_[chunk]) {
                break;
            }
        }
        const std::size_t n = std::min(count, chunk_samples_ - offset);
        std::memcpy(chunks_[chunk].get() + offset, samples, n * sizeof(float));
        samples += n;
        count -= n;
        size += n;
    }
    // The release order makes the copied samples visible to a reader that loads this size with
    // acquire.
    size_.store(size, std::memory_order_release);
    if (count > 0) {
        dropped_.fetch_add(count, std::memory_order_relaxed);
    }
}

std::vector<float> RecordingBuffer::to_vector() const {
    const std::size_t total = size();
    std::vector<float> out(total);
    for (std::size_t done = 0; done < total;) {
        const std::size_t n = std::min(chunk_samples_, total - done);
        std::memcpy(out.data() + done, chunks_[done / chunk_samples_].get(), n * sizeof(float));
        done += n;
    }
    return out;
}

void RecordingBuffer::clear() {
    // Chunks are allocated in order, so the first empty slot ends the search. The reserved ones
    // stay for the next recording.
    for (std::size_t i = reserved_chunks_; i < max_chunks_ && chunks_[i]; ++i) {
        chunks_[i].reset();
    }
    size_.store(0, std::memory_order_release);
    dropped_.store(0, std::memory_order_relaxed);
}

std::size_t RecordingBuffer::allocated_chunks() const {
    std::size_t n = 0;
    while (n < max_chunks_ && chunks_[n]) {
        ++n;
    }
    return n;
}

}  // namespace parlomi::audio
