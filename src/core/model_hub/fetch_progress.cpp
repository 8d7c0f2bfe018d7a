#include "fetch_progress.h"

namespace parlomi {

namespace {
constexpr auto kReportInterval = std::chrono::milliseconds(100);
}

void FetchProgress::report() {
    last_report_ = std::chrono::steady_clock::now();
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
