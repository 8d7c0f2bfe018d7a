/*
 * Formats a log message with the sink's spdlog formatter and writes the bytes to stderr, under
 * base_sink's lock.
 */
#include "stderr_sink.h"

#include <cstdio>

namespace parlomi::logging {

void StderrSink::sink_it_(const spdlog::details::log_msg& msg) {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void StderrSink::flush_() { std::fflush(stderr); }

}  // namespace parlomi::logging
