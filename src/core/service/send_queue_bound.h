#pragma once
// How much the channel queues for one client that reads slower than the service writes (or
// not at all): live levels are skipped once its queue holds kDropLevelsAbove bytes, and a
// client whose queue already holds more than kCloseAbove bytes when another message is due is
// closed, so that it neither grows the service's memory nor holds up the replies to the
// others. A single large message to a client that keeps up is always sent.

#include <cstdint>

namespace parlomi {

struct SendQueueBound {
    static constexpr std::int64_t kDropLevelsAbove = 256 * 1024;
    static constexpr std::int64_t kCloseAbove = 8 * 1024 * 1024;

    enum class Decision { Send, Skip, Close };

    // What to do with a message for a client with `queued` bytes not yet written.
    static Decision decide(std::int64_t queued, bool droppable) {
        if (droppable) {
            return queued > kDropLevelsAbove ? Decision::Skip : Decision::Send;
        }
        return queued > kCloseAbove ? Decision::Close : Decision::Send;
    }
};

}  // namespace parlomi
