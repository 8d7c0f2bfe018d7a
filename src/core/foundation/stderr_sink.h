#pragma once
// The log's standard error sink: every line goes through the C stream `stderr` and is flushed
// at once. Writing through the stream, rather than to the handle that stream had when the sink
// was made, keeps the lines going wherever standard error is redirected later (a test capturing
// it, a program handing it to a file).

#include <spdlog/sinks/base_sink.h>

#include <mutex>

namespace parlomi::logging {

class StderrSink final : public spdlog::sinks::base_sink<std::mutex> {
  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;
};

}  // namespace parlomi::logging
