/*
 * Decides from polled numbers whether a recording has lost its input, either because the stream
 * ended or because the block count stood still for too long. After the first report, reported_
 * keeps later checks silent.
 */
#include "input_loss_detector.h"

#include "real_setting.h"

namespace parlomi::audio {

InputLossDetector::InputLossDetector(double stall_limit, double start_time)
    : stall_limit_(stall_limit), last_progress_time_(start_time) {}

std::optional<std::string> InputLossDetector::check(double now, std::uint64_t blocks,
                                                    bool stream_ended) {
    if (blocks != last_blocks_) {
        last_blocks_ = blocks;
        last_progress_time_ = now;
    }
    if (reported_) {
        return std::nullopt;
    }
    if (stream_ended) {
        reported_ = true;
        return "Audio input lost: the input stream ended during the recording. "
               "Keeping the audio recorded so far.";
    }
    // With a limit of 3 s and the last new block noticed at 10.0, a check at 12.9 stays quiet and
    // one at 13.0 reports.
    if (now - last_progress_time_ >= stall_limit_) {
        reported_ = true;
        return "Audio input lost: no audio from the input device for " + format_real(stall_limit_) +
               " s. Keeping the audio recorded so far.";
    }
    return std::nullopt;
}

}  // namespace parlomi::audio
