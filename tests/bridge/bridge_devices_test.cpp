// The input device list: filled off the UI thread, served from memory, replaced whole.

#include "bridge_test_support.h"
#include "console_capture.h"
#include "log_capture.h"

#include <QThreadPool>
#include <QVariantMap>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace parlomi {
namespace {

using namespace std::chrono_literals;
using test::BridgeWorld;

QVariantMap device(int id, const char* name) {
    return {{QStringLiteral("id"), id}, {QStringLiteral("name"), QString::fromUtf8(name)}};
}

class UIBridgeDevicesTest : public ::testing::Test {
  protected:
    BridgeWorld world;
    UIBridge bridge{world.services()};
};

TEST_F(UIBridgeDevicesTest, EmptyUntilPreloadedThenTheInputsInLibraryOrder) {
    {
        test::ConsoleCapture out;
        EXPECT_TRUE(bridge.getAudioDevices().isEmpty());
        EXPECT_EQ(out.lines(), (std::vector<std::string>{
                                   "[Bridge] getAudioDevices called.",
                                   "[Bridge] No cached devices yet! Returning empty list."}));
    }
    world.devices = {
        {0, "Built-in Mic", 2}, {1, "Speakers", 0}, {2, "USB Headset", 1}, {5, "pulse", 32}};
    test::LogCapture log;
    std::thread([this] { bridge.preload_audio_devices(); }).join();
    EXPECT_EQ(log.count("Audio devices preloaded: 3 found"), 1);

    test::ConsoleCapture out;
    EXPECT_EQ(
        bridge.getAudioDevices(),
        (QVariantList{device(0, "Built-in Mic"), device(2, "USB Headset"), device(5, "pulse")}));
    EXPECT_EQ(out.lines(),
              (std::vector<std::string>{"[Bridge] getAudioDevices called.",
                                        "[Bridge] Returning cached devices (3 found)"}));
}

TEST_F(UIBridgeDevicesTest, NoInputDevicesGiveACachedEmptyList) {
    world.devices = {{0, "Speakers", 0}};
    bridge.preload_audio_devices();
    test::LogCapture log;
    test::ConsoleCapture out;
    EXPECT_TRUE(bridge.getAudioDevices().isEmpty());
    EXPECT_EQ(out.lines(),
              (std::vector<std::string>{"[Bridge] getAudioDevices called.",
                                        "[Bridge] Returning cached devices (0 found)"}));
    EXPECT_TRUE(log.lines().empty()) << "the listing's lines go to standard output, not the log";
}

TEST(UIBridgeDevices, FailedListingIsLoggedAndKeepsThePreviousList) {
    BridgeWorld world;
    bool fail = true;
    BridgeServices services = world.services();
    services.list_audio_devices = [&]() -> std::vector<AudioDeviceEntry> {
        if (fail) {
            throw std::runtime_error("PortAudio not initialized");
        }
        return {{4, "Mic", 1}};
    };
    UIBridge bridge(services);
    test::LogCapture log;

    bridge.preload_audio_devices();
    EXPECT_EQ(log.count("Failed to preload audio devices: PortAudio not initialized"), 1);
    {
        test::ConsoleCapture out;
        bridge.getAudioDevices();
        EXPECT_EQ(out.lines().back(), "[Bridge] No cached devices yet! Returning empty list.");
    }
    fail = false;
    bridge.preload_audio_devices();
    fail = true;
    bridge.preload_audio_devices();
    EXPECT_EQ(log.count("Failed to preload audio devices: PortAudio not initialized"), 2);
    test::ConsoleCapture out;
    EXPECT_EQ(bridge.getAudioDevices(), (QVariantList{device(4, "Mic")}));
}

// A device list that takes as long as the test wants.
class SlowLister {
  public:
    std::vector<AudioDeviceEntry> operator()() {
        std::unique_lock lock(mutex_);
        entered_ = true;
        changed_.notify_all();
        changed_.wait_for(lock, 10s, [this] { return released_; });
        return {{1, "Slow Mic", 1}};
    }
    void wait_entered() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 10s, [this] { return entered_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    bool released() {
        std::lock_guard lock(mutex_);
        return released_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool released_ = false;
};

TEST(UIBridgeDevices, ReadingNeverWaitsForTheLibrary) {
    BridgeWorld world;
    auto slow = std::make_shared<SlowLister>();
    BridgeServices services = world.services();
    services.list_audio_devices = [slow] { return (*slow)(); };
    UIBridge bridge(services);

    std::thread preload([&bridge] { bridge.preload_audio_devices(); });
    slow->wait_entered();
    test::ConsoleCapture out;
    const QVariantList during = bridge.getAudioDevices();
    const bool still_listing = !slow->released();
    slow->release();
    preload.join();

    EXPECT_TRUE(still_listing) << "getAudioDevices waited for the listing to end";
    EXPECT_TRUE(during.isEmpty());
    EXPECT_EQ(bridge.getAudioDevices(), (QVariantList{device(1, "Slow Mic")}));
}

TEST(UIBridgeDevices, ReadersSeeOnlyWholeLists) {
    BridgeWorld world;
    std::atomic<int> round{0};
    BridgeServices services = world.services();
    // Alternately 3 and 7 inputs, numbered from the round, so a mix of two lists shows.
    services.list_audio_devices = [&round] {
        const int r = ++round;
        std::vector<AudioDeviceEntry> list;
        for (int i = 0; i < (r % 2 != 0 ? 3 : 7); ++i) {
            list.push_back({r * 100 + i, "Mic " + std::to_string(r), 1});
        }
        return list;
    };
    UIBridge bridge(services);
    // Thousands of preloads: keep their info lines out of the test output.
    const auto level = logging::logger().level();
    logging::logger().set_level(spdlog::level::warn);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        while (!stop) {
            bridge.preload_audio_devices();
        }
    });
    int torn = 0;
    int reads = 0;
    {
        test::ConsoleCapture out;
        const auto until = std::chrono::steady_clock::now() + 300ms;
        while (std::chrono::steady_clock::now() < until) {
            const QVariantList list = bridge.getAudioDevices();
            ++reads;
            if (list.isEmpty()) {
                continue;
            }
            const int first = list.front().toMap().value(QStringLiteral("id")).toInt();
            const int r = first / 100;
            const qsizetype expected_size = r % 2 != 0 ? 3 : 7;
            bool whole = list.size() == expected_size;
            for (qsizetype i = 0; whole && i < list.size(); ++i) {
                whole = list.at(i).toMap().value(QStringLiteral("id")).toInt() == r * 100 + i;
            }
            torn += whole ? 0 : 1;
        }
    }
    stop = true;
    writer.join();
    logging::logger().set_level(level);
    EXPECT_GT(round.load(), 2);
    EXPECT_GT(reads, 10);
    EXPECT_EQ(torn, 0);
}

TEST(UIBridgeDevices, BackgroundPreloadOutlivesTheBridge) {
    BridgeWorld world;
    auto slow = std::make_shared<SlowLister>();
    std::atomic<std::thread::id> listed_on{};
    BridgeServices services = world.services();
    services.list_audio_devices = [slow, &listed_on] {
        listed_on = std::this_thread::get_id();
        return (*slow)();
    };
    test::LogCapture log;
    {
        UIBridge bridge(services);
        bridge.preload_audio_devices_in_background();
        slow->wait_entered();
    }  // the bridge goes while the listing still runs
    slow->release();
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(10000));
    EXPECT_NE(listed_on.load(), std::this_thread::get_id());
    EXPECT_EQ(log.count("Audio devices preloaded: 1 found"), 1);
}

}  // namespace
}  // namespace parlomi
