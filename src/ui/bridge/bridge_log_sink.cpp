#include "bridge_log_sink.h"

#include "logging.h"
#include "ui_bridge.h"

#include <QMetaObject>
#include <QString>

#include <memory>

namespace parlomi {

void BridgeLogSink::detach() {
    std::lock_guard lock(mutex_);
    bridge_ = nullptr;
}

void BridgeLogSink::sink_it_(const spdlog::details::log_msg& msg) {
    // Runs under the sink's mutex, so lines are posted one at a time in the order they were
    // logged, and the bridge's queue keeps that order. Lines logged on the bridge's own thread
    // are queued too, so that they cannot overtake lines already posted by other threads.
    if (bridge_ == nullptr) {
        return;
    }
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    auto length = static_cast<qsizetype>(formatted.size());
    while (length > 0 && (formatted[length - 1] == '\n' || formatted[length - 1] == '\r')) {
        --length;
    }
    const QString line = QString::fromUtf8(formatted.data(), length);
    UIBridge* const bridge = bridge_;
    QMetaObject::invokeMethod(
        bridge, [bridge, line] { bridge->append_log(line); }, Qt::QueuedConnection);
}

void forward_log_to_bridge(UIBridge* bridge) {
    auto sink = std::make_shared<BridgeLogSink>(bridge);
    logging::add_sink(sink);
    QObject::connect(bridge, &QObject::destroyed, [sink] {
        logging::remove_sink(sink);
        sink->detach();
    });
}

}  // namespace parlomi
