#include "logging.h"

#include "stderr_sink.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/dist_sink.h>

#include <cstdlib>
#include <string_view>

namespace parlomi::logging {
namespace {

// spdlog's own level names are lower case and say "warning" as "warn"; the log format wants
// the long names in capitals, so the level is written by a flag of our own.
class UpperLevelFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&,
                spdlog::memory_buf_t& dest) override {
        const std::string_view name = level_name(msg.level);
        dest.append(name.data(), name.data() + name.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<UpperLevelFlag>();
    }
};

struct ProcessLog {
    std::shared_ptr<spdlog::sinks::dist_sink_mt> fanout;
    std::shared_ptr<spdlog::logger> log;

    ProcessLog() : fanout(std::make_shared<spdlog::sinks::dist_sink_mt>()) {
        auto err = std::make_shared<StderrSink>();
        // The C stream is in text mode on Windows and turns "\n" into the line end itself.
        err->set_formatter(make_formatter("\n"));
        fanout->add_sink(err);
        log = std::make_shared<spdlog::logger>("parlomi", fanout);
        log->set_level(spdlog::level::info);
        log->flush_on(spdlog::level::info);
    }
};

ProcessLog& process_log() {
    static ProcessLog instance;
    return instance;
}

}  // namespace

const char* level_name(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace: return "TRACE";
        case spdlog::level::debug: return "DEBUG";
        case spdlog::level::info: return "INFO";
        case spdlog::level::warn: return "WARNING";
        case spdlog::level::err: return "ERROR";
        case spdlog::level::critical: return "CRITICAL";
        default: return "NOTSET";
    }
}

std::unique_ptr<spdlog::formatter> make_formatter(const std::string& line_end) {
    auto formatter = std::make_unique<spdlog::pattern_formatter>(
        spdlog::pattern_time_type::local, line_end);
    formatter->add_flag<UpperLevelFlag>('*');
    formatter->set_pattern("%Y-%m-%d %H:%M:%S,%e - %* - %v");
    return formatter;
}

spdlog::logger& logger() { return *process_log().log; }

void use_configured_level() {
    const char* wanted = std::getenv("PARLOMI_LOG_LEVEL");  // NOLINT(concurrency-mt-unsafe)
    const bool debug = wanted != nullptr && std::string_view(wanted) == "debug";
    logger().set_level(debug ? spdlog::level::debug : spdlog::level::info);
}

void add_sink(const spdlog::sink_ptr& sink) {
    sink->set_formatter(make_formatter());
    process_log().fanout->add_sink(sink);
}

void remove_sink(const spdlog::sink_ptr& sink) { process_log().fanout->remove_sink(sink); }

}  // namespace parlomi::logging
