/*
 * Keeps the newest samples in a fixed array that wraps round, and copies them in time order into a
 * RecordingBuffer on request.
 */
#include "preroll_ring.h"

#include "recording_buffer.h"

#include <algorithm>
#include <cstring>

namespace parlomi::audio {

PrerollRing::PrerollRing(std::size_t capacity) : data_(capacity) {}

void PrerollRing::write(const float* samples, std::size_t count) {
    const std::size_t capacity = data_.size();
    if (capacity == 0) {
        return;
    }
    if (count >= capacity) {
        samples += count - capacity;
        count = capacity;
    }
    // With capacity 10, next_ 8 and 5 samples, 2 go to the end and 3 to the front, and next_
    // becomes 3.
    const std::size_t first = std::min(count, capacity - next_);
    std::memcpy(data_.data() + next_, samples, first * sizeof(float));
    std::memcpy(data_.data(), samples + first, (count - first) * sizeof(float));
    next_ = (next_ + count) % capacity;
    size_ = std::min(capacity, size_ + count);
}

void PrerollRing::drain_into(RecordingBuffer& out) {
    const std::size_t capacity = data_.size();
    if (size_ == 0) {
        return;
    }
    // Adding the capacity first keeps the unsigned subtraction from going below zero: next_ 3 with
    // size 5 starts at 8.
    const std::size_t start = (next_ + capacity - size_) % capacity;
    const std::size_t first = std::min(size_, capacity - start);
    out.append(data_.data() + start, first);
    out.append(data_.data(), size_ - first);
    size_ = 0;
}

}  // namespace parlomi::audio
