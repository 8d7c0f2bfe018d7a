// The X11 keyboard hook against a real X server: keys sent with xdotool to a focused window of
// another process fire the registrations and still reach that window.

#include <gtest/gtest.h>  // before the X11 headers and their macros

#include "platform.h"
#include "textbox_process.h"
#include "x11_keyboard_state.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace parlomi::platform {
namespace {

using test::shell;
using test::TextboxProcess;

constexpr unsigned long kQtF8 = 0x01000037;
constexpr unsigned long kQtF12 = 0x0100003b;
constexpr unsigned long kQtR = 0x52;
constexpr unsigned long kQtCapsLock = 0x01000024;
constexpr unsigned long kQtCtrlAlt = 0x04000000 | 0x08000000;

template <typename Done>
bool eventually(Done done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class X11KeyboardHookTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { textbox_ = std::make_unique<TextboxProcess>(); }
    static void TearDownTestSuite() { textbox_.reset(); }

    void SetUp() override {
        textbox_->clear();
        // A registration that marks how far the hook's thread has got: events are handled in
        // order, so once F12 fired every key sent before it has been handled.
        sentinel_ = keyboard_hook().register_hotkey("f12", [this] { ++sentinel_count_; });
    }
    void TearDown() override {
        keyboard_hook().unregister_hotkey(sentinel_);
        for (auto id : registrations_) {
            keyboard_hook().unregister_hotkey(id);
        }
    }

    KeyboardHook::RegistrationId watch(const std::string& hotkey, std::atomic<int>& count) {
        const auto id = keyboard_hook().register_hotkey(hotkey, [&count] { ++count; });
        registrations_.push_back(id);
        return id;
    }

    // Waits until the hook has handled every key sent so far.
    void sync_hook() {
        const int before = sentinel_count_;
        ASSERT_TRUE(shell("xdotool key F12"));
        ASSERT_TRUE(eventually([&] { return sentinel_count_ > before; }));
    }

    static std::unique_ptr<TextboxProcess> textbox_;
    std::atomic<int> sentinel_count_{0};
    KeyboardHook::RegistrationId sentinel_ = 0;
    std::vector<KeyboardHook::RegistrationId> registrations_;
};

std::unique_ptr<TextboxProcess> X11KeyboardHookTest::textbox_;

TEST_F(X11KeyboardHookTest, FiresOncePerPressAndTheFocusedWindowStillGetsTheKey) {
    struct Case {
        const char* hotkey;
        const char* xdotool_keys;
        unsigned long qt_key;
        unsigned long qt_modifiers;
    };
    for (const Case& c :
         {Case{"f8", "F8", kQtF8, 0}, Case{"ctrl+alt+r", "ctrl+alt+r", kQtR, kQtCtrlAlt},
          Case{"caps lock", "Caps_Lock", kQtCapsLock, 0}}) {
        SCOPED_TRACE(c.hotkey);
        textbox_->clear();
        std::atomic<int> count{0};
        watch(c.hotkey, count);
        ASSERT_TRUE(shell(std::string("xdotool key ") + c.xdotool_keys));
        ASSERT_TRUE(eventually([&] { return count > 0; }));
        ASSERT_TRUE(textbox_->wait_for_presses(c.qt_key, 1));
        sync_hook();
        EXPECT_EQ(count, 1);
        const auto keys = textbox_->keys();
        const bool delivered = std::any_of(keys.begin(), keys.end(), [&](const auto& k) {
            return k.key == c.qt_key && k.modifiers == c.qt_modifiers;
        });
        EXPECT_TRUE(delivered);
    }
    ASSERT_TRUE(shell("xdotool key Caps_Lock"));  // Caps Lock off again
}

TEST_F(X11KeyboardHookTest, HoldingTheKeyDownFiresOnce) {
    std::atomic<int> count{0};
    watch("f8", count);
    ASSERT_TRUE(shell("xdotool keydown F8"));
    // The server repeats the held key; the window sees the repeats.
    const bool repeated = textbox_->wait_for_presses(kQtF8, 2, /*repeats=*/true);
    ASSERT_TRUE(shell("xdotool keyup F8"));
    ASSERT_TRUE(repeated) << "the X server did not repeat the held key";
    sync_hook();
    EXPECT_EQ(count, 1);
}

TEST_F(X11KeyboardHookTest, OtherModifiersAndRemovedRegistrationsDoNotFire) {
    std::atomic<int> plain{0};
    std::atomic<int> removed{0};
    watch("f8", plain);
    const auto id = keyboard_hook().register_hotkey("ctrl+alt+r", [&] { ++removed; });
    keyboard_hook().unregister_hotkey(id);
    ASSERT_TRUE(shell("xdotool key shift+F8 ctrl+alt+r"));
    sync_hook();
    EXPECT_EQ(plain, 0);
    EXPECT_EQ(removed, 0);
    ASSERT_TRUE(textbox_->wait_for_presses(kQtR, 1));  // the keys themselves got through
}

TEST_F(X11KeyboardHookTest, TwoRegistrationsOfOneStringFireAndGoIndependently) {
    std::atomic<int> first{0};
    std::atomic<int> second{0};
    const auto a = keyboard_hook().register_hotkey("ctrl+alt+r", [&] { ++first; });
    watch("ctrl+alt+r", second);
    ASSERT_TRUE(shell("xdotool key ctrl+alt+r"));
    sync_hook();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
    keyboard_hook().unregister_hotkey(a);
    ASSERT_TRUE(shell("xdotool key ctrl+alt+r"));
    sync_hook();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
}

TEST_F(X11KeyboardHookTest, FollowsChangesOfTheKeyboardMapping) {
    test::X11KeyboardState keyboard;
    Display* d = keyboard.display();
    const KeyCode code = keyboard.spare_code();
    std::atomic<int> count{0};
    watch("f20", count);

    KeySym f20[] = {XK_F20, XK_F20};
    XChangeKeyboardMapping(d, code, 2, f20, 1);
    XSync(d, False);
    // The hook reads the new mapping when the server tells it of the change, before the key.
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    XSync(d, False);
    sync_hook();
    KeySym none = NoSymbol;
    XChangeKeyboardMapping(d, code, 1, &none, 1);
    XSync(d, False);
    EXPECT_EQ(count, 1);
}

}  // namespace
}  // namespace parlomi::platform
