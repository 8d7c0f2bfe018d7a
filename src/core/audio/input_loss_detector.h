#pragma once
// Notices that the microphone went away during a recording. A device that fails (a USB
// microphone unplugged, the sound server gone) ends the stream; a sound server that hangs leaves
// the stream open but silent, with no block arriving at all. Either counts as a loss, reported
// once per recording.

#include <cstdint>
#include <optional>
#include <string>

namespace parlomi::audio {

class InputLossDetector {
  public:
    // `stall_limit`: seconds without a new block (from the start or from the last block) that
    // count as a loss.
    InputLossDetector(double stall_limit, double start_time);

    // Called now and then with the clock, the number of blocks recorded so far and whether the
    // stream has ended. Returns the message to log the first time a loss shows; nothing before
    // and nothing after.
    std::optional<std::string> check(double now, std::uint64_t blocks, bool stream_ended);

  private:
    const double stall_limit_;
    double last_progress_time_;
    std::uint64_t last_blocks_ = 0;
    bool reported_ = false;
};

}  // namespace parlomi::audio
