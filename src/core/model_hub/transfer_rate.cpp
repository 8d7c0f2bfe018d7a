/*
 * Keeps a sliding queue of (time, byte count) reports, derives a download's speed and remaining
 * time from the two ends of that queue, and turns such figures into text. add() is the method that
 * changes the queue; bytes_per_second() and seconds_left() just read it, so their answers hold for
 * the moment of the last report, not of the call. The formatting functions keep no state and take
 * the figures as arguments.
 */
#include "transfer_rate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace parlomi {

void TransferRate::add(double now, std::uint64_t done) {
    // Clearing here keeps the queued counts from ever decreasing, so the unsigned subtraction in
    // bytes_per_second() cannot wrap.
    if (!samples_.empty() && done < samples_.back().second) {
        samples_.clear();  // started over
    }
    samples_.emplace_back(now, done);
    // Keep the newest report older than the window too, so that the span covers the window.
    while (samples_.size() > 2 && now - samples_[1].first >= window_) {
        samples_.pop_front();
    }
}

double TransferRate::bytes_per_second() const {
    if (samples_.size() < 2) {
        return 0.0;
    }
    const auto& [first_time, first_done] = samples_.front();
    const auto& [last_time, last_done] = samples_.back();
    const double span = last_time - first_time;
    if (span < kMinimumSpan) {
        return 0.0;
    }
    return static_cast<double>(last_done - first_done) / span;
}

std::optional<double> TransferRate::seconds_left(std::uint64_t total) const {
    const double speed = bytes_per_second();
    if (speed <= 0.0 || samples_.empty()) {
        return std::nullopt;
    }
    const std::uint64_t done = samples_.back().second;
    return done >= total ? 0.0 : static_cast<double>(total - done) / speed;
}

std::string format_bytes(std::uint64_t bytes) {
    static const char* const units[] = {"kB", "MB", "GB", "TB"};
    if (bytes < 1000) {
        return std::to_string(bytes) + " B";
    }
    double value = static_cast<double>(bytes) / 1000.0;
    int unit = 0;
    // From 999.95 on, "%.1f" would print 1000.0, so 999,960 bytes become "1.0 MB". TB is the last
    // unit, and larger values just get more digits.
    while (value >= 999.95 && unit < 3) {
        value /= 1000.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

std::string format_time_left(double seconds) {
    const long whole = std::lround(std::ceil(std::max(0.0, seconds)));
    if (whole < 60) {
        return std::to_string(whole) + " s left";
    }
    // Rounds to the nearest minute: 89 s gives 1, 90 s gives 2, and 3570 s gives 60, shown as "1 h
    // 0 min left".
    const long minutes = (whole + 30) / 60;
    if (minutes < 60) {
        return std::to_string(minutes) + " min left";
    }
    return std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) + " min left";
}

std::string format_transfer(std::uint64_t done, std::uint64_t total, double bytes_per_second,
                            std::optional<double> seconds_left) {
    std::string text = format_bytes(done);
    if (total > 0) {
        text += " of " + format_bytes(total);
    }
    if (bytes_per_second > 0.0) {
        text += ", " + format_bytes(static_cast<std::uint64_t>(bytes_per_second)) + "/s";
    }
    if (seconds_left) {
        text += ", " + format_time_left(*seconds_left);
    }
    return text;
}

}  // namespace parlomi
