#pragma once
// The process-wide log. Every line reads
//   2025-01-31 14:05:09,123 - INFO - message
// and goes to standard error; further sinks (a file, the UI's log ring) are added with one call.

#include <spdlog/details/os.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <string>

namespace parlomi::logging {

// The one logger of the process; created on first use with the standard error sink.
spdlog::logger& logger();

// Adds a sink that receives every line from now on, formatted like the standard error lines.
void add_sink(const spdlog::sink_ptr& sink);
void remove_sink(const spdlog::sink_ptr& sink);

// The formatter used by every sink: local time with milliseconds, level name in capitals, each
// line ended by `line_end` (the system's line end unless given).
std::unique_ptr<spdlog::formatter> make_formatter(
    const std::string& line_end = spdlog::details::os::default_eol);

// Sets the level a program runs with: INFO, or DEBUG when the environment variable
// PARLOMI_LOG_LEVEL is "debug". DEBUG adds the lines that hold what the user said
// (transcripts and corrections), which are kept out of the log otherwise.
void use_configured_level();

// Level names as they appear in a line: "INFO", "WARNING", "ERROR".
const char* level_name(spdlog::level::level_enum level);

}  // namespace parlomi::logging

namespace parlomi {

// For lines that carry what the user dictated: written only when the level is DEBUG.
template <typename... Args>
void log_debug(spdlog::format_string_t<Args...> fmt, Args&&... args) {
    logging::logger().debug(fmt, std::forward<Args>(args)...);
}
template <typename... Args>
void log_info(spdlog::format_string_t<Args...> fmt, Args&&... args) {
    logging::logger().info(fmt, std::forward<Args>(args)...);
}
template <typename... Args>
void log_warning(spdlog::format_string_t<Args...> fmt, Args&&... args) {
    logging::logger().warn(fmt, std::forward<Args>(args)...);
}
template <typename... Args>
void log_error(spdlog::format_string_t<Args...> fmt, Args&&... args) {
    logging::logger().error(fmt, std::forward<Args>(args)...);
}

}  // namespace parlomi
