#pragma once
// Feeds the process log into a UI bridge's log ring: every formatted line, from any thread,
// reaches UIBridge::append_log on the bridge's thread, in the order the lines were logged.

#include <spdlog/sinks/base_sink.h>

#include <mutex>

namespace parlomi {

class UIBridge;

class BridgeLogSink final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    explicit BridgeLogSink(UIBridge* bridge) : bridge_(bridge) {}

    // Stops forwarding; once it returns, nothing more is posted to the bridge.
    void detach();

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override {}

  private:
    UIBridge* bridge_;  // guarded by the sink's mutex
};

// Adds a BridgeLogSink for `bridge` to the process log. It is removed and detached when the
// bridge is destroyed; call from the bridge's thread.
void forward_log_to_bridge(UIBridge* bridge);

}  // namespace parlomi
