#pragma once
// The latest samples of an open input stream while nothing is being recorded: a fixed-size ring
// that always holds the most recent `capacity` samples. A new recording starts with them, so
// that speech which began together with the key press is complete.
//
// Only the audio thread writes it and reads it out; it never allocates after construction.

#include <cstddef>
#include <vector>

namespace parlomi::audio {

class RecordingBuffer;

class PrerollRing {
  public:
    explicit PrerollRing(std::size_t capacity);

    // Keeps the samples, dropping the oldest ones beyond the capacity.
    void write(const float* samples, std::size_t count);
    // Appends the kept samples to `out`, oldest first, and empties the ring.
    void drain_into(RecordingBuffer& out);
    void clear() { size_ = 0; }

    std::size_t size() const { return size_; }
    std::size_t capacity() const { return data_.size(); }

  private:
    std::vector<float> data_;
    std::size_t next_ = 0;  // where the next sample goes
    std::size_t size_ = 0;
};

}  // namespace parlomi::audio
