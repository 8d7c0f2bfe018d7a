// The hotkey listener with the system's keyboard hook on a real X server: keys sent with
// xdotool to a focused window of another process.

#include "config_manager.h"
#include "hotkey_manager.h"
#include "log_capture.h"
#include "platform.h"
#include "temp_folder.h"
#include "textbox_process.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace parlomi {
namespace {

using test::shell;
using Lines = std::vector<std::string>;

// Qt key codes, not X keysyms, in the form that wait_for_presses() is given.
constexpr unsigned long kQtF8 = 0x01000037;
constexpr unsigned long kQtR = 0x52;

// Polls until the condition holds or ten seconds pass. The condition is tested first, so one that
// is already true returns without sleeping. It runs repeatedly on the calling thread, so anything
// it shares with the hook's thread must be atomic.
template <typename Done>
bool eventually(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class HotkeyManagerX11Test : public ::testing::Test {
  protected:
    // One text box process serves the whole suite, which spares a process start per test; SetUp()
    // clears it so that presses from an earlier test do not count.
    static void SetUpTestSuite() { textbox_ = std::make_unique<test::TextboxProcess>(); }
    static void TearDownTestSuite() { textbox_.reset(); }

    void SetUp() override {
        textbox_->clear();
        // Marks how far the hook's thread has got: it handles keys in order, so once F12 fired
        // every key sent before it has been handled.
        sentinel_id_ = platform::keyboard_hook().register_hotkey("f12", [this] { ++sentinel_; });
    }
    // The hook comes from the platform, not the fixture, and its callback captures this fixture.
    // It has to be removed here, before the members it touches are destroyed.
    void TearDown() override { platform::keyboard_hook().unregister_hotkey(sentinel_id_); }

    // The counter is captured by reference and incremented on the hook's thread, hence the atomic.
    // Callers declare it ahead of the manager so that it is destroyed after it.
    std::unique_ptr<HotkeyManager> make(const std::string& key, std::atomic<int>& count) {
        auto manager = std::make_unique<HotkeyManager>(key, config_, platform::keyboard_hook());
        QObject::connect(manager.get(), &HotkeyManager::triggered, [&count] { ++count; });
        return manager;
    }

    // Sends the keys, then F12, and returns once the hook has seen F12. By then the hook has
    // handled the keys too, so callers can check counters at once, even for a press that must have
    // had no effect.
    void press(const std::string& keys) {
        ASSERT_TRUE(shell("xdotool key " + keys));
        // Read before F12 is sent; reading it afterwards could miss a callback that had already
        // run and leave the wait to time out.
        const int before = sentinel_;
        ASSERT_TRUE(shell("xdotool key F12"));
        ASSERT_TRUE(eventually([&] { return sentinel_ > before; }));
    }

    static std::unique_ptr<test::TextboxProcess> textbox_;
    test::TempFolder folder_;
    ConfigManager config_{folder_.path()};
    test::LogCapture log_;
    std::atomic<int> sentinel_{0};
    platform::KeyboardHook::RegistrationId sentinel_id_ = 0;
};

std::unique_ptr<test::TextboxProcess> HotkeyManagerX11Test::textbox_;

TEST_F(HotkeyManagerX11Test, APressTriggersOnceAndReachesTheFocusedWindow) {
    std::atomic<int> count{0};
    auto manager = make("hotkey", count);
    manager->start();
    press("F8");
    EXPECT_EQ(count, 1);
    EXPECT_EQ(log_.count("Hotkey f8 detected."), 1);
    // The window belongs to another process, and the sentinel says nothing about its progress, so
    // this check needs a wait of its own.
    EXPECT_TRUE(textbox_->wait_for_presses(kQtF8, 1));
}

TEST_F(HotkeyManagerX11Test, ASuspendedListenerEmitsNothingWhileTheWindowGetsTheKey) {
    std::atomic<int> count{0};
    auto manager = make("hotkey", count);
    manager->start();
    manager->set_enabled(false);
    press("F8");
    // Zero is meaningful here because press() has already waited for the hook to pass F8;
    // otherwise the check might simply run too early.
    EXPECT_EQ(count, 0);
    EXPECT_EQ(log_.count("Hotkey f8 detected."), 0);
    EXPECT_TRUE(textbox_->wait_for_presses(kQtF8, 1));
    manager->set_enabled(true);
    press("F8");
    EXPECT_EQ(count, 1);
}

TEST_F(HotkeyManagerX11Test, ReloadWithAnUnchangedSettingRegistersAgain) {
    config_.set("hotkey", "ctrl+alt+r");
    std::atomic<int> count{0};
    auto manager = make("hotkey", count);
    manager->start();
    // Drops the lines written by start(), so the comparison covers the reload alone.
    log_.clear();
    manager->reload_hotkey();
    EXPECT_EQ(log_.messages(), (Lines{"Unregistered global hotkey: ctrl+alt+r",
                                      "Registering global hotkey (hotkey): ctrl+alt+r"}));
    press("ctrl+alt+r");
    EXPECT_EQ(count, 1);
    // The window reports the key as R although Ctrl and Alt are held, so the hotkey does not
    // swallow the key.
    EXPECT_TRUE(textbox_->wait_for_presses(kQtR, 1));
}

TEST_F(HotkeyManagerX11Test, AnUnknownKeyNameFailsToBind) {
    config_.set("hotkey", "ctrl+foo");
    std::atomic<int> count{0};
    auto manager = make("hotkey", count);
    manager->start();
    EXPECT_FALSE(manager->is_listening());
    EXPECT_EQ(log_.count("Failed to bind hotkey: unknown key name 'foo' in hotkey 'ctrl+foo'"), 1);
}

TEST_F(HotkeyManagerX11Test, TwoListenersCoexistAndOneCanGo) {
    struct Case {
        std::string record;
        std::string translate;
        // Kept apart from the setting because xdotool wants the key name "F9" where the
        // configuration holds "f9".
        std::string keys_for_translate;
    };
    // In the first pair the translate keys leave the record counter at 0. In the second both
    // listeners share f9, so one press raises both to 1; after the record listener stops, the next
    // press takes translations to 2 and leaves records at 1.
    for (const Case& c : {Case{"f8", "ctrl+alt+r", "ctrl+alt+r"}, Case{"f9", "f9", "F9"}}) {
        SCOPED_TRACE(c.record + " / " + c.translate);
        config_.set("hotkey", c.record);
        config_.set("hotkey_translate", c.translate);
        std::atomic<int> records{0};
        std::atomic<int> translations{0};
        auto record = make("hotkey", records);
        auto translate = make("hotkey_translate", translations);
        record->start();
        translate->start();
        press(c.keys_for_translate);
        EXPECT_EQ(translations, 1);
        EXPECT_EQ(records, c.record == c.translate ? 1 : 0);
        record->stop();
        press(c.keys_for_translate);
        EXPECT_EQ(translations, 2);
        EXPECT_EQ(records, c.record == c.translate ? 1 : 0);
    }
}

TEST_F(HotkeyManagerX11Test, TheUiThreadReceivesTheSignalQueued) {
    int argc = 0;
    QCoreApplication app(argc, nullptr);
    std::atomic<int> count{0};
    auto manager = make("hotkey", count);
    manager->start();
    QObject receiver;
    QThread* received_on = nullptr;
    // This connection names a receiver, so the slot is queued to the thread that owns it. That
    // thread alone writes the pointer, so it needs no atomic.
    QObject::connect(manager.get(), &HotkeyManager::triggered, &receiver, [&] {
        received_on = QThread::currentThread();
        app.quit();
    });
    // Sent without the sentinel wait, since a signal emitted before exec() stays in the queue
    // until the event loop runs.
    ASSERT_TRUE(shell("xdotool key F8"));
    // If the signal never arrives, the loop still ends and the null pointer fails the check
    // instead of hanging the test.
    QTimer::singleShot(10000, &app, &QCoreApplication::quit);  // a deadline, not a pause
    app.exec();
    EXPECT_EQ(received_on, app.thread());
}

}  // namespace
}  // namespace parlomi
