// The process log reaching the bridge's log ring from any thread, in the order written.

#include "bridge_log_sink.h"
#include "bridge_test_support.h"
#include "log_capture.h"
#include "logging.h"

#include <QSignalSpy>

#include <spdlog/sinks/dist_sink.h>

#include <thread>
#include <vector>

namespace parlomi {
namespace {

using test::BridgeWorld;

// Checks that lines written to the process log end up in a bridge's log ring, complete and in
// order. A LogCapture listens to the same log, and what it recorded is the yardstick for
// allLogs(). Delivery runs through the Qt event loop, so the tests process events before judging
// what arrived. The later tests cover the end of the forwarding: the sink leaves with its bridge
// while another thread logs, and a detached sink passes nothing on.
TEST(BridgeLogSink, LinesFromManyThreadsArriveInTheOrderWritten) {
    BridgeWorld world;
    UIBridge bridge(world.services());
    forward_log_to_bridge(&bridge);
    test::LogCapture written;  // the order in which the process log took the lines

    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                log_info("worker {} line {}", t, i);
            }
        });
    }
    log_warning("from the UI thread");
    for (auto& worker : workers) {
        worker.join();
    }
    // 4 threads of 200 lines plus the one warning make 801, below the ring's 1000, so no line is
    // dropped and the whole text can be compared.
    const int total = kThreads * kLines + 1;
    // Made after the joins, yet it must count all 801 lines: they wait for the event loop, the one
    // logged on this thread included.
    QSignalSpy appended(&bridge, &UIBridge::logAppended);
    ASSERT_TRUE(test::process_events_until([&] { return appended.count() >= total; }));

    QStringList expected;
    for (const std::string& line : written.lines()) {
        expected.append(QString::fromStdString(line));
    }
    ASSERT_EQ(expected.size(), total);
    EXPECT_EQ(bridge.allLogs(), expected.join(QLatin1Char('\n')));
    EXPECT_TRUE(bridge.allLogs().contains(QStringLiteral(" - WARNING - from the UI thread")));
}

// The sinks of the process log, behind its one fan-out sink.
std::size_t process_log_sinks() {
    const auto fanout =
        std::dynamic_pointer_cast<spdlog::sinks::dist_sink_mt>(logging::logger().sinks().front());
    // A front sink of another type makes the cast null and the count 0.
    return fanout ? fanout->sinks().size() : 0;
}

TEST(BridgeLogSink, IsRemovedWhenTheBridgeGoesEvenWhileThreadsLog) {
    const std::size_t sinks_before = process_log_sinks();
    BridgeWorld world;
    auto bridge = std::make_unique<UIBridge>(world.services());
    forward_log_to_bridge(bridge.get());
    EXPECT_EQ(process_log_sinks(), sinks_before + 1);

    std::thread late_logger([] {
        for (int i = 0; i < 500; ++i) {
            log_info("late line {}", i);
        }
    });
    bridge.reset();
    EXPECT_EQ(process_log_sinks(), sinks_before);
    late_logger.join();
    QCoreApplication::processEvents();  // nothing queued for the gone bridge is delivered
}

TEST(BridgeLogSink, ForwardsNothingOnceDetached) {
    BridgeWorld world;
    UIBridge bridge(world.services());
    auto sink = std::make_shared<BridgeLogSink>(&bridge);
    logging::add_sink(sink);
    log_info("while attached");
    // The sink stays registered until remove_sink, so the next line still reaches it and detach()
    // alone has to stop it.
    sink->detach();
    log_info("after detaching");
    logging::remove_sink(sink);
    QCoreApplication::processEvents();
    EXPECT_TRUE(bridge.allLogs().endsWith(QStringLiteral(" - INFO - while attached")));
    EXPECT_FALSE(bridge.allLogs().contains(QStringLiteral("after detaching")));
}

}  // namespace
}  // namespace parlomi
