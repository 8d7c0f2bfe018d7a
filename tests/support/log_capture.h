#pragma once
// Collects the lines of the process log while it lives, formatted as every other sink writes
// them.

#include "logging.h"

#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace parlomi::test {

// Sets the level of the process log for the life of the object (DEBUG for tests that read the
// transcript lines, which are written at that level only).
class LogLevel {
public:
    explicit LogLevel(spdlog::level::level_enum level) : saved_(logging::logger().level()) {
        logging::logger().set_level(level);
    }
    ~LogLevel() { logging::logger().set_level(saved_); }
    LogLevel(const LogLevel&) = delete;
    LogLevel& operator=(const LogLevel&) = delete;

private:
    spdlog::level::level_enum saved_;
};

class LogCapture {
public:
    LogCapture() : sink_(std::make_shared<Sink>()) { logging::add_sink(sink_); }
    ~LogCapture() { logging::remove_sink(sink_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Full formatted lines, without the line break.
    std::vector<std::string> lines() const { return sink_->lines(); }
    // Only the message parts ("Settings saved.").
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& line : lines()) {
            const auto pos = line.find(" - ", line.find(" - ") + 3);
            out.push_back(pos == std::string::npos ? line : line.substr(pos + 3));
        }
        return out;
    }
    int count(const std::string& message) const {
        const auto m = messages();
        return static_cast<int>(std::count(m.begin(), m.end(), message));
    }
    void clear() { sink_->clear(); }

private:
    class Sink final : public spdlog::sinks::base_sink<std::mutex> {
    public:
        std::vector<std::string> lines() {
            std::lock_guard lock(mutex_);
            return lines_;
        }
        void clear() {
            std::lock_guard lock(mutex_);
            lines_.clear();
        }

    protected:
        void sink_it_(const spdlog::details::log_msg& msg) override {
            spdlog::memory_buf_t buf;
            formatter_->format(msg, buf);
            std::string line(buf.data(), buf.size());
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
                line.pop_back();
            }
            lines_.push_back(std::move(line));
        }
        void flush_() override {}

    private:
        std::vector<std::string> lines_;
    };
    std::shared_ptr<Sink> sink_;
};

}  // namespace parlomi::test
