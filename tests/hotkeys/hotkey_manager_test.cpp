// The hotkey listener's state, log lines and signal, against a stand-in keyboard hook.

#include "hotkey_manager.h"
#include "config_manager.h"
#include "fake_platform.h"
#include "log_capture.h"
#include "temp_folder.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QThread>

#include <memory>
#include <thread>

namespace parlomi {
namespace {

using Lines = std::vector<std::string>;

// Tests hold the manager in a local variable, so it is destroyed before the configuration, the
// hook and the counters it uses. The hook fires when a test calls press() or release(), which
// makes signals and log lines deterministic.
class HotkeyManagerTest : public ::testing::Test {
  protected:
    // The manager is returned connected but not started. The lambdas have no receiver object, so
    // they run directly in the thread that emits, and counters are up to date as soon as press()
    // returns. They capture the fixture, which must outlive the manager.
    std::unique_ptr<HotkeyManager> make(const std::string& key = "hotkey") {
        auto manager = std::make_unique<HotkeyManager>(key, config_, hook_);
        QObject::connect(manager.get(), &HotkeyManager::triggered, [this] {
            ++triggered_;
            events_ += 'P';
        });
        QObject::connect(manager.get(), &HotkeyManager::released, [this] { events_ += 'R'; });
        return manager;
    }

    test::TempFolder folder_;
    ConfigManager config_{folder_.path()};
    test::FakeKeyboardHook hook_;
    test::LogCapture log_;
    int triggered_ = 0;
    // Records the order of signals, P for a press and R for a release, which two separate counters
    // could not show.
    std::string events_;
};

// The combination can be read before start(), but nothing reaches the hook or the log until then.
TEST_F(HotkeyManagerTest, ConstructionRegistersNothing) {
    auto manager = make();
    EXPECT_EQ(manager->config_key(), "hotkey");
    EXPECT_EQ(manager->hotkey(), "f8");
    EXPECT_FALSE(manager->is_listening());
    EXPECT_TRUE(manager->is_enabled());
    EXPECT_TRUE(hook_.registered().empty());
    EXPECT_TRUE(log_.messages().empty());
}

TEST_F(HotkeyManagerTest, StartRegistersTheStoredCombination) {
    struct Case {
        std::string key;
        std::string stored;  // "" keeps the default
        std::string registered;
    };
    // The manager made in each pass is destroyed at the end of the loop body, so the hook holds a
    // single registration every time. Stored values do carry over: the third case leaves its
    // combination in the configuration and the fourth overwrites it.
    for (const Case& c :
         {Case{"hotkey", "", "f8"}, Case{"hotkey_translate", "", "f10"},
          Case{"hotkey", "ctrl+alt+r", "ctrl+alt+r"}, Case{"hotkey", "caps lock", "caps lock"}}) {
        if (!c.stored.empty()) {
            config_.set(c.key, c.stored);
        }
        log_.clear();
        auto manager = make(c.key);
        manager->start();
        EXPECT_TRUE(manager->is_listening());
        EXPECT_EQ(manager->hotkey(), c.registered);
        EXPECT_EQ(hook_.registered(), Lines{c.registered});
        EXPECT_EQ(log_.messages(),
                  Lines{"Registering global hotkey (" + c.key + "): " + c.registered});
    }
}

// Two presses with no release between them both count: the listener does not wait for a release
// before announcing again.
TEST_F(HotkeyManagerTest, EachPressLogsAndEmitsOnce) {
    auto manager = make();
    manager->start();
    log_.clear();
    hook_.press("f8");
    hook_.press("f8");
    EXPECT_EQ(triggered_, 2);
    EXPECT_EQ(log_.messages(), (Lines{"Hotkey f8 detected.", "Hotkey f8 detected."}));
}

TEST_F(HotkeyManagerTest, ASuspendedListenerKeepsItsRegistrationButStaysSilent) {
    auto manager = make();
    manager->start();
    log_.clear();
    manager->set_enabled(false);
    hook_.press("f8");
    EXPECT_EQ(triggered_, 0);
    // The hook still holds the key while suspended, so enabling again needs no new registration
    // and cannot fail to bind.
    EXPECT_EQ(hook_.registered(), Lines{"f8"});
    EXPECT_EQ(log_.messages(), Lines{"Hotkey listener suspended"});

    // Suspension survives a reload.
    manager->reload_hotkey();
    hook_.press("f8");
    EXPECT_EQ(triggered_, 0);
    EXPECT_FALSE(manager->is_enabled());

    log_.clear();
    manager->set_enabled(true);
    hook_.press("f8");
    EXPECT_EQ(triggered_, 1);
    EXPECT_EQ(log_.messages(), (Lines{"Hotkey listener enabled", "Hotkey f8 detected."}));
}

TEST_F(HotkeyManagerTest, AReleaseFollowsOnlyAnAnnouncedPress) {
    auto manager = make();
    manager->start();
    // Release signals are paired with announced presses. This one has no press before it and the
    // second release below has already been answered, so both are dropped.
    hook_.release("f8");  // nothing was announced
    hook_.press("f8");
    hook_.release("f8");
    hook_.release("f8");
    EXPECT_EQ(events_, "PR");

    // A press made while suspended has no release; one announced before the suspension keeps
    // its release, so that a recording held down still ends.
    hook_.press("f8");
    // The press before this line was announced and adds P, so its release still adds R. The next
    // press and release both fall within the suspension and add nothing, which turns "PR" into
    // "PRPR".
    manager->set_enabled(false);
    hook_.release("f8");
    hook_.press("f8");
    hook_.release("f8");
    EXPECT_EQ(events_, "PRPR");
}

// Reloading always unregisters and registers, with no shortcut for an unchanged value.
TEST_F(HotkeyManagerTest, ReloadRegistersAfreshEvenWhenNothingChanged) {
    auto manager = make();
    manager->start();
    log_.clear();
    manager->reload_hotkey();
    EXPECT_EQ(log_.messages(),
              (Lines{"Unregistered global hotkey: f8", "Registering global hotkey (hotkey): f8"}));
    EXPECT_EQ(hook_.registered(), Lines{"f8"});
    EXPECT_TRUE(manager->is_listening());

    config_.set("hotkey", "ctrl+shift+d");
    manager->reload_hotkey();
    EXPECT_EQ(hook_.registered(), Lines{"ctrl+shift+d"});
    // The old combination must be dead after the reload, so of these two presses one counts.
    hook_.press("f8");
    hook_.press("ctrl+shift+d");
    EXPECT_EQ(triggered_, 1);
}

TEST_F(HotkeyManagerTest, StopTwiceLogsOnce) {
    auto manager = make();
    manager->start();
    log_.clear();
    manager->stop();
    manager->stop();
    EXPECT_FALSE(manager->is_listening());
    EXPECT_TRUE(hook_.registered().empty());
    EXPECT_EQ(log_.messages(), Lines{"Unregistered global hotkey: f8"});
}

// A failed reload does not fall back to the previous combination: the listener ends up idle with
// nothing registered.
TEST_F(HotkeyManagerTest, AFailedRegistrationLeavesTheListenerIdle) {
    struct Case {
        std::string key;
        // A JSON value, not a string, so that a case can store a number; null marks the case in
        // which nothing is stored.
        nlohmann::ordered_json stored;
        std::string logged_hotkey;
        std::string error;
    };
    const Case cases[] = {
        {"hotkey", "ctrl+foo", "ctrl+foo", "unknown key name 'foo' in hotkey 'ctrl+foo'"},
        {"hotkey", "", "", "empty hotkey ''"},
        {"no_such_setting", nullptr, "", "no hotkey is set under 'no_such_setting'"},
        {"hotkey", 8, "8", "the setting 'hotkey' holds no hotkey string: 8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        // A valid key comes first so that the reload has a live registration to drop. Each pass
        // also overwrites the bad value left by the one before.
        config_.set("hotkey", "f9");
        auto manager = make(c.key);
        manager->start();  // listening on f9, or failing already for the unknown setting
        if (!c.stored.is_null()) {
            config_.set(c.key, c.stored);
        }
        log_.clear();
        manager->reload_hotkey();
        EXPECT_FALSE(manager->is_listening());
        EXPECT_TRUE(hook_.registered().empty());  // the old registration is gone too
        const Lines expected_tail{"Registering global hotkey (" + c.key + "): " + c.logged_hotkey,
                                  "Failed to bind hotkey: " + c.error};
        const Lines messages = log_.messages();
        ASSERT_GE(messages.size(), 2u);
        // The last two lines are compared because an "Unregistered" line comes first when f9 was
        // active, but not for the unknown setting, which never registered.
        EXPECT_EQ(Lines(messages.end() - 2, messages.end()), expected_tail);
        log_.clear();
        // Stopping an idle listener must not log an unregistration that did not happen.
        manager->stop();
        EXPECT_TRUE(log_.messages().empty());
    }
}

TEST_F(HotkeyManagerTest, AFailureToUnregisterIsIgnored) {
    auto manager = make();
    manager->start();
    // The failure must change neither the state nor the log line, otherwise the listener could not
    // be started again as it is below.
    hook_.fail_unregister = "the hook forgot it";
    log_.clear();
    manager->stop();
    EXPECT_FALSE(manager->is_listening());
    EXPECT_EQ(log_.messages(), Lines{"Unregistered global hotkey: f8"});
    hook_.fail_unregister.clear();
    manager->start();
    EXPECT_TRUE(manager->is_listening());
}

TEST_F(HotkeyManagerTest, ListenersLiveSideBySide) {
    // Equal combinations are separate registrations. One press reaches both listeners and makes
    // the count 2; with the first stopped, the next press adds just one, giving 3.
    config_.set("hotkey_translate", "f8");  // the same string as the record hotkey
    auto record = make("hotkey");
    auto translate = make("hotkey_translate");
    record->start();
    translate->start();
    EXPECT_EQ(hook_.registered(), (Lines{"f8", "f8"}));
    hook_.press("f8");
    EXPECT_EQ(triggered_, 2);
    record->stop();
    hook_.press("f8");
    EXPECT_EQ(triggered_, 3);
    EXPECT_EQ(hook_.registered(), Lines{"f8"});
}

// Destroying a running listener clears the hook without the log line that stop() writes.
TEST_F(HotkeyManagerTest, DestructionRemovesTheRegistrationQuietly) {
    auto manager = make();
    manager->start();
    log_.clear();
    manager.reset();
    EXPECT_TRUE(hook_.registered().empty());
    EXPECT_TRUE(log_.messages().empty());
}

TEST_F(HotkeyManagerTest, ReceiversOnTheUiThreadGetTheSignalQueued) {
    int argc = 0;
    QCoreApplication app(argc, nullptr);
    auto manager = make();
    manager->start();
    QObject receiver;
    QThread* received_on = nullptr;
    // The receiver object belongs to the thread running this test. A press from another thread is
    // therefore queued for it by Qt's default connection type, unlike the direct lambdas in
    // make().
    QObject::connect(manager.get(), &HotkeyManager::triggered, &receiver, [&] {
        received_on = QThread::currentThread();
        app.quit();
    });
    std::thread hook_thread([&] { hook_.press("f8"); });
    // After the join the emission has completed, so a pointer that is still null shows that the
    // slot did not run in the hook thread.
    hook_thread.join();
    EXPECT_EQ(received_on, nullptr);  // not yet: it waits in the UI thread's queue
    app.exec();
    EXPECT_EQ(received_on, app.thread());
}

}  // namespace
}  // namespace parlomi
