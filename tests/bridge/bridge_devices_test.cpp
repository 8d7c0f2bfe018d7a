// The input device list: filled off the UI thread, served from memory, replaced whole.

#include "bridge_test_support.h"
#include "console_capture.h"
#include "input_device_migration.h"
#include "log_capture.h"

#include <QSignalSpy>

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

// An entry as the audio library's listing gives it: a whole-number index and a name, without the
// default flag that named microphones carry.
QVariantMap device(int id, const char* name) {
    return {{QStringLiteral("id"), id}, {QStringLiteral("name"), QString::fromUtf8(name)}};
}

class UIBridgeDevicesTest : public ::testing::Test {
  protected:
    // Declared before the bridge because members are built in this order and the bridge takes its
    // services from the world; it is also destroyed after the bridge.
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
    // The last field decides what is listed: Speakers with 0 is left out, the others stay. The ids
    // are the library's own, so the last input keeps 5 and is not renumbered to 2.
    world.devices = {
        {0, "Built-in Mic", 2}, {1, "Speakers", 0}, {2, "USB Headset", 1}, {5, "pulse", 32}};
    test::LogCapture log;
    // The list is stored from another thread and read from this one; the join makes sure that it
    // is complete before the read.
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

// A listing that found no inputs is not the same as no listing yet: both return an empty list, and
// only the printed line tells them apart.
TEST_F(UIBridgeDevicesTest, NoInputDevicesGiveACachedEmptyList) {
    world.devices = {{0, "Speakers", 0}};
    bridge.preload_audio_devices();
    // Started after the preload, whose own log line would otherwise be captured too.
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
    // The lister holds this flag by reference, so the test switches between failure and success
    // without building a new bridge.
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
        // A failed first listing must leave the cache unset, not store an empty list, which would
        // print "0 found".
        EXPECT_EQ(out.lines().back(), "[Bridge] No cached devices yet! Returning empty list.");
    }
    fail = false;
    bridge.preload_audio_devices();
    // The second failure comes after a good listing, so the Mic entry has to survive it. The log
    // capture covers the whole test, hence a count of 2.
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
        // Both waits share one condition variable, each with its own predicate, so everyone is
        // woken and checks for itself.
        changed_.notify_all();
        // The wait lets go of the mutex, so release() and released() can take it meanwhile. The
        // ten seconds keep a missed release from hanging the test run.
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
    // The lister holds a mutex and cannot be copied, while the service function has to be
    // copyable; capturing a shared pointer solves this and keeps the lister alive as long as the
    // function.
    services.list_audio_devices = [slow] { return (*slow)(); };
    UIBridge bridge(services);

    std::thread preload([&bridge] { bridge.preload_audio_devices(); });
    // Without this the read below could run before the listing has begun and would prove nothing.
    slow->wait_entered();
    test::ConsoleCapture out;
    const QVariantList during = bridge.getAudioDevices();
    const bool still_listing = !slow->released();
    slow->release();
    preload.join();

    EXPECT_TRUE(still_listing) << "getAudioDevices waited for the listing to end";
    // A read that waited would come back with Slow Mic once the lister's time limit ran out, so an
    // empty list shows that it returned during the listing.
    EXPECT_TRUE(during.isEmpty());
    EXPECT_EQ(bridge.getAudioDevices(), (QVariantList{device(1, "Slow Mic")}));
}

TEST(UIBridgeDevices, ReadersSeeOnlyWholeLists) {
    BridgeWorld world;
    std::atomic<int> round{0};
    BridgeServices services = world.services();
    // Alternately 3 and 7 inputs, numbered from the round, so a mix of two lists shows.
    services.list_audio_devices = [&round] {
        // Taken once per call, so that all ids of a list carry the same round.
        const int r = ++round;
        std::vector<AudioDeviceEntry> list;
        // Round 1 gives ids 100 to 102 and round 2 gives 200 to 206: the first id tells the round,
        // and the round tells the length.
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
        // Each read prints lines of its own, which the capture keeps out of the test output.
        test::ConsoleCapture out;
        const auto until = std::chrono::steady_clock::now() + 300ms;
        while (std::chrono::steady_clock::now() < until) {
            const QVariantList list = bridge.getAudioDevices();
            ++reads;
            // Nothing has been stored before the first preload ends, so an empty list is no torn
            // one.
            if (list.isEmpty()) {
                continue;
            }
            const int first = list.front().toMap().value(QStringLiteral("id")).toInt();
            // Whole-number division recovers the round: 200 / 100 is 2, which is even, so seven
            // entries numbered 200 to 206 must follow. A wrong length or a single id from another
            // round counts as torn.
            const int r = first / 100;
            const qsizetype expected_size = r % 2 != 0 ? 3 : 7;
            bool whole = list.size() == expected_size;
            for (qsizetype i = 0; whole && i < list.size(); ++i) {
                whole = list.at(i).toMap().value(QStringLiteral("id")).toInt() == r * 100 + i;
            }
            torn += whole ? 0 : 1;
        }
    }
    // The flag has to be set before the join, because the writer loops until it sees it.
    stop = true;
    writer.join();
    // The logger is shared by the whole process, so later tests need the old level back.
    logging::logger().set_level(level);
    // More than two rounds means that both lengths were produced; together with the minimum of
    // reads this keeps the test from passing without any real overlap to look at.
    EXPECT_GT(round.load(), 2);
    EXPECT_GT(reads, 10);
    EXPECT_EQ(torn, 0);
}

TEST(UIBridgeDevices, BackgroundPreloadOutlivesTheBridge) {
    BridgeWorld world;
    auto slow = std::make_shared<SlowLister>();
    std::atomic<std::thread::id> listed_on{};
    BridgeServices services = world.services();
    // Records which thread does the listing, to be compared with the test's own thread at the end.
    services.list_audio_devices = [slow, &listed_on] {
        listed_on = std::this_thread::get_id();
        return (*slow)();
    };
    test::LogCapture log;
    {
        UIBridge bridge(services);
        bridge.preload_audio_devices_in_background();
        // The listing must be under way before the scope ends, or the bridge could be gone before
        // the task had started.
        slow->wait_entered();
    }  // the bridge goes while the listing still runs
    // Only now can the listing finish, so storing and logging its result has to work without the
    // bridge.
    slow->release();
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(10000));
    EXPECT_NE(listed_on.load(), std::this_thread::get_id());
    EXPECT_EQ(log.count("Audio devices preloaded: 1 found"), 1);
}

// A sound server's microphones as the test sets them, or its failure.
class FakeMicrophones : public platform::MicrophoneCatalog {
  public:
    std::vector<platform::Microphone> list() override {
        std::lock_guard lock(mutex);
        // A non-empty failure text makes the listing throw, whatever microphones are set.
        if (!failure.empty()) {
            throw std::runtime_error(failure);
        }
        return microphones;
    }
    bool watch(std::function<void()> callback) override {
        std::lock_guard lock(mutex);
        changed = std::move(callback);
        return true;
    }
    void set(std::vector<platform::Microphone> now, std::string fails = {}) {
        // The callback is copied under the lock and called after it is released. It may lead back
        // into list(), which takes the same mutex from another thread; holding it across the join
        // would then deadlock.
        std::function<void()> tell;
        {
            std::lock_guard lock(mutex);
            microphones = std::move(now);
            failure = std::move(fails);
            tell = changed;
        }
        if (tell) {
            std::thread(tell).join();  // from a thread of the catalog's, as a server tells
        }
    }

    std::mutex mutex;
    std::vector<platform::Microphone> microphones;
    std::string failure;
    std::function<void()> changed;
};

// A microphone known by name: its id is a string, and it says whether it is the default.
QVariantMap microphone(const char* id, const char* name, bool is_default) {
    return {{QStringLiteral("id"), QString::fromUtf8(id)},
            {QStringLiteral("name"), QString::fromUtf8(name)},
            {QStringLiteral("default"), is_default}};
}

TEST(UIBridgeMicrophones, ByTheirNamesFollowingTheCatalogAndTheLibraryWhenItCannotAnswer) {
    BridgeWorld world;
    // These inputs must stay hidden while the catalog answers and appear only in the last step,
    // where Speakers is left out again.
    world.devices = {{0, "pulse", 32}, {1, "default", 32}, {2, "Speakers", 0}};
    auto catalog = std::make_shared<FakeMicrophones>();
    catalog->microphones = {{"alsa_input.pci.analog-stereo", "Built-in Audio Analog Stereo", true}};
    BridgeServices services = world.services();
    services.microphones = catalog;
    UIBridge bridge(services);
    QSignalSpy changed(&bridge, &UIBridge::audioDevicesChanged);
    bridge.preload_audio_devices_in_background();
    // The listing runs in the background, so events are processed until its signal arrives. The
    // spy's count adds up over the test: 1 here, 2 after plugging in, 3 after the failure.
    ASSERT_TRUE(test::process_events_until([&] { return changed.count() == 1; }));
    {
        test::ConsoleCapture out;
        EXPECT_EQ(bridge.getAudioDevices(),
                  (QVariantList{microphone("alsa_input.pci.analog-stereo",
                                           "Built-in Audio Analog Stereo", true)}));
    }

    // Plugged in: the catalog tells, the bridge lists anew by itself.
    catalog->set({{"alsa_input.pci.analog-stereo", "Built-in Audio Analog Stereo", false},
                  {"alsa_input.usb-headset.mono", "USB Headset", true}});
    ASSERT_TRUE(test::process_events_until([&] { return changed.count() == 2; }));
    {
        test::ConsoleCapture out;
        EXPECT_EQ(bridge.getAudioDevices(),
                  (QVariantList{microphone("alsa_input.pci.analog-stereo",
                                           "Built-in Audio Analog Stereo", false),
                                microphone("alsa_input.usb-headset.mono", "USB Headset", true)}));
    }

    // The server went away: the audio library's inputs, by index, until it answers again.
    test::LogCapture log;
    // The failure text makes list() throw, and the same text must turn up in the log line below.
    catalog->set({}, "cannot reach the sound server: Connection refused");
    ASSERT_TRUE(test::process_events_until([&] { return changed.count() == 3; }));
    EXPECT_EQ(log.count("Cannot list the microphones by name (cannot reach the sound server: "
                        "Connection refused); listing the audio devices."),
              1);
    test::ConsoleCapture out;
    EXPECT_EQ(bridge.getAudioDevices(), (QVariantList{device(0, "pulse"), device(1, "default")}));
}

TEST(UIBridgeMicrophones, AnOlderIndexIsCarriedOverToTheMicrophoneItNamed) {
    const std::vector<AudioDeviceEntry> library = {{0, "HDA Intel PCH: ALC3246 Analog (hw:0,0)", 2},
                                                   {1, "sysdefault", 128},
                                                   {2, "Speakers", 0},
                                                   {3, "USB Headset", 1},
                                                   {4, "pulse", 32},
                                                   {5, "default", 32}};
    const std::vector<platform::Microphone> microphones = {
        {"alsa_input.usb.mono", "USB Headset", false}, {"Line In", "Line In", true}};
    struct Case {
        Json stored;
        // Two kinds of nothing: std::nullopt leaves the stored setting alone, while a JSON null
        // replaces it with the default microphone.
        std::optional<Json> carried;
    };
    // For 3 the library's name is "USB Headset", a microphone has the same name, and its id
    // becomes the new setting. The last three are not whole-number indices, so there is nothing to
    // look up.
    const Case cases[] = {
        {4, Json(nullptr)},  // the sound server's route: the default
        {5, Json(nullptr)},
        {1, Json(nullptr)},
        {3, Json("alsa_input.usb.mono")},  // by the microphone's name
        {0, std::nullopt},                 // a card the server names otherwise: kept
        {2, std::nullopt},                 // an output: kept
        {9, std::nullopt},                 // nothing there: kept
        {nullptr, std::nullopt},
        {"alsa_input.usb.mono", std::nullopt},
        {1.5, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.dump());
        EXPECT_EQ(carried_over_input_device(c.stored, library, microphones), c.carried);
    }
    // Even index 4, which became the default above, is kept when the microphone list is empty.
    EXPECT_EQ(carried_over_input_device(4, library, {}), std::nullopt)
        << "without the microphones by name there is nothing to carry it over to";

    // The bridge does it after a listing and tells the screens.
    BridgeWorld world;
    world.devices = library;
    // Stored before the bridge exists, so the change can only come from the listing.
    world.store->set("input_device", 3);
    auto catalog = std::make_shared<FakeMicrophones>();
    catalog->microphones = microphones;
    BridgeServices services = world.services();
    services.microphones = catalog;
    UIBridge bridge(services);
    QSignalSpy setting(&bridge, &UIBridge::settingChanged);
    bridge.preload_audio_devices();
    // The stored value is read once the bridge has announced the change.
    ASSERT_TRUE(test::process_events_until([&] { return setting.count() == 1; }));
    EXPECT_EQ(world.store->get("input_device"), Json("alsa_input.usb.mono"));
}

}  // namespace
}  // namespace parlomi
