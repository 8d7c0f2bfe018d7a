// The bridge's notifying properties, request signals, log ring and resource figures.

#include "bridge_test_support.h"
#include "resource_monitor.h"

#include <QMetaProperty>
#include <QSignalSpy>

#include <string>
#include <vector>

namespace parlomi {
namespace {

using test::BridgeWorld;

// Exercises the bridge's observable state: properties with their notify signals, request slots,
// the log ring, resource figures and the description of the input mechanisms. Tests write through
// the property system or a slot, then count signals with QSignalSpy and read the value back. The
// resource tests put a ResourceMonitor in front of the bridge, whose samples reach
// update_stats_callback through the event loop. The fixture declares the world before the bridge
// because the bridge is built from the world's services and must be destroyed before them.
class UIBridgeTest : public ::testing::Test {
  protected:
    BridgeWorld world;
    UIBridge bridge{world.services()};
};

// Goes from the property's name to its index to its notify signal. An unknown name or a property
// without a signal yields an invalid method, which shows up as an invalid spy in the caller.
QMetaMethod notify_signal(const QObject& object, const char* property) {
    const QMetaObject* meta = object.metaObject();
    return meta->property(meta->indexOfProperty(property)).notifySignal();
}

// Screens show these values before anything has happened. Hotkeys start enabled and the scale
// starts at 1.0, while the other flags and figures start at false or zero.
TEST_F(UIBridgeTest, StartsWithTheDocumentedValues) {
    EXPECT_EQ(bridge.statusText(), QStringLiteral("Ready"));
    EXPECT_EQ(bridge.amplitude(), 0.0);
    EXPECT_FALSE(bridge.isRecording());
    EXPECT_FALSE(bridge.isProcessing());
    EXPECT_TRUE(bridge.hotkeysEnabled());
    EXPECT_FALSE(bridge.isDownloading());
    EXPECT_EQ(bridge.downloadProgress(), 0.0);
    EXPECT_EQ(bridge.loaderStatus(), QStringLiteral("Scanning models..."));
    EXPECT_EQ(bridge.uiScale(), 1.0);
    EXPECT_EQ(bridge.allLogs(), QString());
    EXPECT_EQ(bridge.appCpu(), 0.0);
    EXPECT_EQ(bridge.appRamMb(), 0.0);
    EXPECT_EQ(bridge.appVramMb(), 0.0);
    EXPECT_EQ(bridge.appVramPercent(), 0.0);
}

struct PropertyWrite {
    const char* property;
    QVariant value;  // differs from the initial value
    // True for a property that notifies on each write, even of an equal value; false for one that
    // notifies on a change.
    bool always_emits;
};

// Joins the fixture's fresh bridge with one PropertyWrite per run, so no case sees values left by
// another.
class UIBridgePropertyWrites : public UIBridgeTest,
                               public ::testing::WithParamInterface<PropertyWrite> {};

// Written as the screens write them: through the property system.
TEST_P(UIBridgePropertyWrites, NotifyAsDocumented) {
    const PropertyWrite& w = GetParam();
    QSignalSpy spy(&bridge, notify_signal(bridge, w.property));
    ASSERT_TRUE(spy.isValid());
    // Read before the first write, so that the write back at the end is a real change.
    const QVariant initial = bridge.property(w.property);

    ASSERT_TRUE(bridge.setProperty(w.property, w.value));
    // The repeated write tells the two kinds apart: with 42.5 written twice, downloadProgress
    // notifies twice, whereas amplitude written twice as 0.37 notifies once.
    ASSERT_TRUE(bridge.setProperty(w.property, w.value));
    EXPECT_EQ(bridge.property(w.property), w.value);
    ASSERT_EQ(spy.count(), w.always_emits ? 2 : 1);
    // The signal carries the new value as its first argument, so a listener need not read the
    // property again.
    EXPECT_EQ(spy.at(0).at(0), w.value);

    spy.clear();
    ASSERT_TRUE(bridge.setProperty(w.property, initial));
    EXPECT_EQ(spy.count(), 1) << "a change back notifies";
}

// Add a row here for a new writable property. The last argument names each case after its
// property, which works because these names contain only letters, as GoogleTest's rule for
// parameter names allows.
INSTANTIATE_TEST_SUITE_P(
    Properties, UIBridgePropertyWrites,
    ::testing::Values(
        PropertyWrite{"statusText", QStringLiteral("Recording"), false},
        PropertyWrite{"amplitude", 0.37, false}, PropertyWrite{"isRecording", true, false},
        PropertyWrite{"isProcessing", true, false}, PropertyWrite{"hotkeysEnabled", false, false},
        PropertyWrite{"isDownloading", true, false}, PropertyWrite{"uiScale", 1.25, false},
        PropertyWrite{"downloadProgress", 42.5, true},
        PropertyWrite{"loaderStatus", QStringLiteral("Downloading small..."), true}),
    [](const auto& info) { return std::string(info.param.property); });

// 5.0 could be converted to the type of any of these properties, so the refusal comes from the
// missing setter and not from the value.
TEST_F(UIBridgeTest, ReadOnlyPropertiesRefuseWrites) {
    for (const char* property : {"allLogs", "appCpu", "appRamMb", "appVramMb", "appVramPercent"}) {
        EXPECT_FALSE(bridge.setProperty(property, 5.0)) << property;
    }
}

TEST_F(UIBridgeTest, PipelineSlotsWriteOnlyChanges) {
    QSignalSpy status(&bridge, &UIBridge::statusTextChanged);
    QSignalSpy amplitude(&bridge, &UIBridge::amplitudeChanged);
    bridge.update_status(QStringLiteral("Thinking"));
    bridge.update_status(QStringLiteral("Thinking"));
    bridge.update_amplitude(0.5);
    bridge.update_amplitude(0.5);
    bridge.update_amplitude(0.25);
    EXPECT_EQ(status.count(), 1);
    EXPECT_EQ(bridge.statusText(), QStringLiteral("Thinking"));
    ASSERT_EQ(amplitude.count(), 2);
    EXPECT_EQ(amplitude.at(1).at(0).toDouble(), 0.25);
}

// Requests are events and not state, so two identical calls to toggle_recording must give two
// signals. Suppressing repeats, as the properties do, would lose a toggle.
TEST_F(UIBridgeTest, RequestSlotsEmitTheirSignalOncePerCall) {
    QSignalSpy toggle(&bridge, &UIBridge::toggleRecordingRequested);
    QSignalSpy download(&bridge, &UIBridge::downloadRequested);
    QSignalSpy models(&bridge, &UIBridge::modelStatesChanged);
    QSignalSpy llm(&bridge, &UIBridge::llmDownloadRequested);

    bridge.toggle_recording();
    bridge.toggle_recording();
    bridge.downloadModel(QStringLiteral("large-v3"));
    bridge.notifyModelStatesChanged();
    bridge.downloadLLM();

    EXPECT_EQ(toggle.count(), 2);
    ASSERT_EQ(download.count(), 1);
    EXPECT_EQ(download.at(0).at(0).toString(), QStringLiteral("large-v3"));
    EXPECT_EQ(models.count(), 1);
    EXPECT_EQ(llm.count(), 1);
}

TEST_F(UIBridgeTest, LogRingKeepsTheLast1000Lines) {
    QSignalSpy appended(&bridge, &UIBridge::logAppended);
    for (int i = 1; i <= 1001; ++i) {
        bridge.append_log(QStringLiteral("line %1").arg(i));
    }
    EXPECT_EQ(appended.count(), 1001);
    EXPECT_EQ(appended.last().at(0).toString(), QStringLiteral("line 1001"));

    const QString logs = bridge.allLogs();
    const QStringList lines = logs.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 1000);
    EXPECT_EQ(lines.front(), QStringLiteral("line 2"));
    EXPECT_EQ(lines.back(), QStringLiteral("line 1001"));
    // The lines are joined by breaks, not ended by them; a trailing break would also add an empty
    // last element to the split above.
    EXPECT_FALSE(logs.endsWith(QLatin1Char('\n')));
}

TEST_F(UIBridgeTest, LogRingJoinsFewLinesWithoutTrailingBreak) {
    bridge.append_log(QStringLiteral("first"));
    EXPECT_EQ(bridge.allLogs(), QStringLiteral("first"));
    // An empty line is kept as a line of its own, which is why two breaks stand between "first"
    // and "third".
    bridge.append_log(QString());
    bridge.append_log(QStringLiteral("third"));
    EXPECT_EQ(bridge.allLogs(), QStringLiteral("first\n\nthird"));
}

// Writes down the four statistics signals in the order they fire, which separate spies could not
// show. The connections capture this and have no context object, so the recorder must stay in
// place, and alive, for as long as the bridge may emit.
class StatsOrder {
  public:
    explicit StatsOrder(UIBridge& bridge) {
        QObject::connect(&bridge, &UIBridge::appCpuChanged, [this](double v) { add("cpu", v); });
        QObject::connect(&bridge, &UIBridge::appRamMbChanged, [this](double v) { add("ram", v); });
        QObject::connect(&bridge, &UIBridge::appVramMbChanged,
                         [this](double v) { add("vram", v); });
        QObject::connect(&bridge, &UIBridge::appVramPercentChanged,
                         [this](double v) { add("vram%", v); });
    }
    std::vector<std::string> seen;

  private:
    void add(const char* name, double v) {
        // std::to_string prints six decimals, so 12.5 is recorded as "cpu=12.500000" and the
        // expectations must be spelled that way.
        seen.push_back(name + std::string("=") + std::to_string(v));
    }
};

TEST_F(UIBridgeTest, StatisticsNotifyEachChangedFigureInOrder) {
    // Called directly, with no event processing in between: no live figures interfere.
    UIBridge& quiet = bridge;
    StatsOrder order(quiet);

    quiet.update_stats_callback(12.5, 300.1, 1024.0, 12.5);
    EXPECT_EQ(order.seen, (std::vector<std::string>{"cpu=12.500000", "ram=300.100000",
                                                    "vram=1024.000000", "vram%=12.500000"}));
    order.seen.clear();
    quiet.update_stats_callback(12.5, 300.1, 1024.0, 12.5);
    EXPECT_TRUE(order.seen.empty()) << "equal figures notify nothing";
    // Only RAM (300.1 to 310.0) and the VRAM percentage (12.5 to 13.0) differ from the previous
    // call, so two entries are expected, still in the fixed order.
    quiet.update_stats_callback(12.5, 310.0, 1024.0, 13.0);
    EXPECT_EQ(order.seen, (std::vector<std::string>{"ram=310.000000", "vram%=13.000000"}));
    EXPECT_EQ(quiet.appRamMb(), 310.0);
}

TEST_F(UIBridgeTest, ResourceFiguresFollowTheMonitor) {
    ResourceMonitor monitor(test::monitor_without_gpu(), &bridge,
                            [this](double cpu, double ram, double vram, double vram_p) {
                                bridge.update_stats_callback(cpu, ram, vram, vram_p);
                            });
    // RAM is the figure to wait for, since a running process always uses some, whereas its CPU
    // share may well be 0 in a sample.
    ASSERT_TRUE(test::process_events_until([this] { return bridge.appRamMb() > 0.0; }, 5000))
        << "no figures from the monitor";
    EXPECT_EQ(bridge.appVramMb(), 0.0);
}

// Tests two barriers separately. The callback counter shows that the monitor drops a delivery
// already queued when it shuts down, and the direct call with 88.0 shows that the bridge itself
// ignores figures after its own shut_down.
TEST_F(UIBridgeTest, StatisticsAreIgnoredOnceShutDownBegins) {
    int delivered = 0;
    ResourceMonitor monitor(test::monitor_without_gpu(), &bridge,
                            [&](double cpu, double ram, double vram, double vram_p) {
                                ++delivered;
                                bridge.update_stats_callback(cpu, ram, vram, vram_p);
                            });
    StatsWorker* worker = monitor.worker();
    ASSERT_NE(worker, nullptr);
    QSignalSpy finished(worker, &QThread::finished);
    QSignalSpy cpu(&bridge, &UIBridge::appCpuChanged);
    // A delivery queued before the shutdown and handled after it.
    emit worker->stats_ready(77.0, 1.0, 2.0, 3.0);
    monitor.shut_down();
    bridge.shut_down();
    // The thread may have finished before this line, and wait() would then sit out its timeout for
    // a second signal, so the count is checked first.
    EXPECT_TRUE(finished.count() == 1 || finished.wait(3000)) << "the sampling thread still runs";
    // Gives the queued 77.0 its chance to be delivered; without this the zero counts below would
    // prove nothing about it.
    QCoreApplication::processEvents();
    bridge.update_stats_callback(88.0, 1.0, 2.0, 3.0);

    EXPECT_EQ(delivered, 0);
    EXPECT_EQ(cpu.count(), 0);
    EXPECT_NE(bridge.appCpu(), 77.0);
    EXPECT_NE(bridge.appCpu(), 88.0);
}

TEST(ResourceMonitorLifetime, DestructionStopsTheSamplingThread) {
    QObject receiver;
    auto monitor = std::make_unique<ResourceMonitor>(test::monitor_without_gpu(), &receiver,
                                                     [](double, double, double, double) {});
    // Must be made before the reset, because the worker is reached through the monitor.
    QSignalSpy finished(monitor->worker(), &QThread::finished);
    monitor.reset();
    EXPECT_TRUE(finished.count() == 1 || finished.wait(3000));
}

// The whole InputMechanisms value shares one signal: four fields changed together notify once, the
// same value again not at all, and a change of a single field once more.
TEST_F(UIBridgeTest, InputMechanismsAreReadOnlyAndNotifyOnlyOnAChange) {
    QSignalSpy changed(&bridge, &UIBridge::inputMechanismsChanged);
    InputMechanisms shown;
    shown.hotkey = QStringLiteral("Hotkey: none on this desktop (bind a key to a command)");
    shown.text = QStringLiteral("Text: virtual keyboard + clipboard");
    shown.binding = QStringLiteral("bindsym F8 exec parlomi --hotkey-down");
    shown.ready_hint = QStringLiteral("bind a key to \"parlomi --toggle\"");
    bridge.set_input_mechanisms(shown);
    bridge.set_input_mechanisms(shown);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(bridge.property("hotkeyMechanism").toString(), shown.hotkey);
    EXPECT_EQ(bridge.property("textMechanism").toString(), shown.text);
    // Not set above, so this is the default of InputMechanisms.
    EXPECT_FALSE(bridge.property("hotkeyAvailable").toBool());
    EXPECT_EQ(bridge.property("hotkeyBinding").toString(), shown.binding);
    EXPECT_EQ(bridge.property("readyHint").toString(), shown.ready_hint);
    for (const char* name :
         {"hotkeyMechanism", "textMechanism", "hotkeyAvailable", "hotkeyBinding", "readyHint"}) {
        EXPECT_FALSE(bridge.setProperty(name, QStringLiteral("x"))) << name;
    }
    shown.hotkey_available = true;
    bridge.set_input_mechanisms(shown);
    EXPECT_EQ(changed.count(), 2);
    EXPECT_TRUE(bridge.hotkeyAvailable());
}

}  // namespace
}  // namespace parlomi
