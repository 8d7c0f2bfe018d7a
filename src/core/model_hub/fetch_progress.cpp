/*
 * Counts bytes and passes them to a callback, holding back changes that come within 100 ms of the
 * last report unless they reach the total.
 */
#include "fetch_progress.h"

namespace parlomi {

namespace {
constexpr auto kReportInterval = std::chrono::milliseconds(100);
}

void FetchProgress::flush() {
    // `reported_` lets the first flush report even a count of 0.
    if (!reported_ || reported_done_ != done_) {
        report();
    }
}

void FetchProgress::report() {
    last_report_ = std::chrono::steady_clock::now();
    reported_ = true;
    reported_done_ = done_;
    if (callback_) {
        callback_(done_, total_);
    }
}

void FetchProgress::move_to(std::uint64_t done) {
    done_ = done;
    if (done_ == total_ || std::chrono::steady_clock::now() - last_report_ >= kReportInterval) {
        report();
    }
}

}  // namespace parlomi
