// The system-independent part of the keyboard hook: which key sequences fire which
// registrations, and how registrations and the listener come and go.

#include "keyboard_hook_base.h"
#include "platform_error.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <sstream>
#include <thread>

namespace parlomi::platform {
namespace {

// Key codes of a made-up keyboard and what they mean.
const std::map<std::string, std::pair<unsigned, KeyInfo>> kKeys = {
    {"ctrl", {37, {Key::NoKey, ModCtrl}}},
    {"rctrl", {105, {Key::NoKey, ModCtrl}}},
    {"alt", {64, {Key::NoKey, ModAlt}}},
    {"shift", {50, {Key::NoKey, ModShift}}},
    {"win", {133, {Key::NoKey, ModWin}}},
    {"rwin", {134, {Key::NoKey, ModWin}}},
    {"f8", {74, {Key::F8, 0}}},
    {"r", {27, {Key::R, 0}}},
    {"caps", {66, {Key::CapsLock, 0}}},
    {"unmapped", {200, {}}},
};

class ScriptedHook final : public KeyboardHookBase {
  public:
    ~ScriptedHook() override { shutdown(); }

    // "+ctrl +r -r -ctrl": presses (+) and releases (-) on the listener's thread.
    void play(const std::string& script) {
        std::thread([&] {
            listener_thread = std::this_thread::get_id();
            std::istringstream in(script);
            std::string step;
            while (in >> step) {
                const auto& [code, info] = kKeys.at(step.substr(1));
                if (step[0] == '+') {
                    key_down(code, info);
                } else {
                    key_up(code);
                }
            }
        }).join();
    }

    void hold(const std::vector<std::string>& names) {
        std::vector<std::pair<unsigned, KeyInfo>> held;
        for (const auto& name : names) {
            held.push_back(kKeys.at(name));
        }
        reset_keys(held);
    }

    std::atomic<int> started{0};
    std::atomic<int> alive{0};
    std::string fail_start;
    std::atomic<std::thread::id> listener_thread{};

  protected:
    std::unique_ptr<Listener> start_listener() override {
        if (!fail_start.empty()) {
            throw Error(fail_start);
        }
        ++started;
        return std::make_unique<FakeListener>(*this);
    }

  private:
    class FakeListener final : public Listener {
      public:
        explicit FakeListener(ScriptedHook& hook) : hook_(hook) { ++hook_.alive; }
        ~FakeListener() override { --hook_.alive; }
        bool on_listener_thread() const override {
            return std::this_thread::get_id() == hook_.listener_thread.load();
        }

      private:
        ScriptedHook& hook_;
    };
};

struct SequenceCase {
    std::string hotkey;
    std::string script;
    int fired;
};

class FiringRule : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(FiringRule, FiresOncePerPressOfTheCombination) {
    const auto& c = GetParam();
    ScriptedHook hook;
    int fired = 0;
    hook.register_hotkey(c.hotkey, [&] { ++fired; });
    hook.play(c.script);
    EXPECT_EQ(fired, c.fired) << c.hotkey << " / " << c.script;
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, FiringRule,
    ::testing::Values(
        SequenceCase{"f8", "+f8 -f8", 1}, SequenceCase{"f8", "+f8 -f8 +f8 -f8", 2},
        // Key repeat repeats the press without a release.
        SequenceCase{"f8", "+f8 +f8 +f8 +f8 -f8", 1},
        // Exactly the combination's modifiers.
        SequenceCase{"f8", "+shift +f8 -f8 -shift", 0}, SequenceCase{"ctrl+f8", "+f8 -f8", 0},
        SequenceCase{"ctrl+f8", "+ctrl +alt +f8", 0},
        // The order xdotool sends "ctrl+alt+r" in: repeated and late releases.
        SequenceCase{"ctrl+alt+r", "+ctrl +alt +r -ctrl -alt -ctrl -alt -alt -r", 1},
        SequenceCase{"ctrl+alt+r", "+ctrl +alt +r -ctrl -alt -ctrl -alt -alt -r +r -r", 1},
        // Left and right modifier keys both count, also both at once.
        SequenceCase{"ctrl+alt+r", "+rctrl +alt +r -r", 1},
        SequenceCase{"ctrl+alt+r", "+ctrl +rctrl +alt +r -r", 1},
        SequenceCase{"win+f8", "+rwin +f8", 1},
        // The key before its modifiers does not count; held modifiers allow more presses.
        SequenceCase{"ctrl+alt+r", "+r +ctrl +alt", 0},
        SequenceCase{"ctrl+alt+r", "+ctrl +alt +r -r +r -r", 2},
        // Releasing one of two held modifiers of the same kind keeps it held.
        SequenceCase{"ctrl+r", "+ctrl +rctrl -ctrl +r", 1},
        SequenceCase{"ctrl+r", "+ctrl +rctrl -ctrl -rctrl +r", 0},
        // Releases of keys that were never down do no harm.
        SequenceCase{"f8", "-ctrl -f8 +f8", 1},
        // Keys the keyboard mapping does not know neither fire nor block.
        SequenceCase{"f8", "+unmapped +f8", 1},
        SequenceCase{"caps lock", "+caps -caps +caps -caps", 2},
        // Modifiers alone: the press that completes the set, in either order.
        SequenceCase{"ctrl+shift", "+ctrl +shift", 1},
        SequenceCase{"ctrl+shift", "+shift +ctrl", 1},
        SequenceCase{"ctrl+shift", "+ctrl +shift +alt", 1},
        SequenceCase{"ctrl+shift", "+ctrl +alt +shift", 0}, SequenceCase{"shift", "+shift", 1},
        SequenceCase{"shift", "+ctrl +shift", 0}));

struct ReleaseCase {
    std::string hotkey;
    std::string script;
    std::string events;  // "P" per press handler call, "R" per release handler call
};

class ReleaseRule : public ::testing::TestWithParam<ReleaseCase> {};

TEST_P(ReleaseRule, EachFiredPressIsFollowedByOneReleaseWhenTheCombinationIsLetGo) {
    const auto& c = GetParam();
    ScriptedHook hook;
    std::string events;
    hook.register_hotkey(c.hotkey, [&] { events += 'P'; }, [&] { events += 'R'; });
    hook.play(c.script);
    EXPECT_EQ(events, c.events) << c.hotkey << " / " << c.script;
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, ReleaseRule,
    ::testing::Values(
        ReleaseCase{"f8", "+f8", "P"}, ReleaseCase{"f8", "+f8 -f8", "PR"},
        ReleaseCase{"f8", "+f8 -f8 +f8 -f8", "PRPR"},
        // Key repeat holds on; another key pressed and let go meanwhile changes nothing.
        ReleaseCase{"f8", "+f8 +f8 +f8 -f8", "PR"},
        ReleaseCase{"f8", "+f8 +shift -shift +r -r -f8", "PR"},
        // Letting go of a modifier of the combination lets go of the combination.
        ReleaseCase{"ctrl+f8", "+ctrl +f8 -ctrl -f8", "PR"},
        ReleaseCase{"ctrl+f8", "+ctrl +f8 -f8 +f8 -f8 -ctrl", "PRPR"},
        ReleaseCase{"ctrl+f8", "+ctrl +rctrl +f8 -ctrl -f8", "PR"},
        ReleaseCase{"ctrl+alt+r", "+ctrl +alt +r -ctrl -alt -ctrl -alt -alt -r", "PR"},
        ReleaseCase{"ctrl+shift", "+ctrl +shift -shift -ctrl", "PR"},
        // No press, no release.
        ReleaseCase{"f8", "-f8 +shift +f8 -f8 -shift", ""}));

TEST(KeyboardHookBase, WithoutAReleaseHandlerReleasesAreIgnoredAndAResyncReleases) {
    ScriptedHook hook;
    int pressed = 0;
    std::string events;
    hook.register_hotkey("f8", [&] { ++pressed; });
    hook.register_hotkey("f8", [&] { events += 'P'; }, [&] { events += 'R'; });
    hook.play("+f8 -f8 +f8");
    EXPECT_EQ(pressed, 2);
    EXPECT_EQ(events, "PRP");
    // The system says which keys are down now (after a lost grab, say): F8 is not.
    hook.hold({"ctrl"});
    EXPECT_EQ(events, "PRPR");
}

TEST(KeyboardHookBase, KeysHeldWhenListeningStartsCount) {
    ScriptedHook hook;
    int fired = 0;
    hook.register_hotkey("f8", [&] { ++fired; });
    hook.hold({"ctrl", "f8"});
    hook.play("+f8 -f8 +f8");  // the held F8 repeats first, then Ctrl is still held
    EXPECT_EQ(fired, 0);
    hook.play("-f8 -ctrl +f8");
    EXPECT_EQ(fired, 1);
}

TEST(KeyboardHookBase, RegistrationsOfTheSameStringAreIndependent) {
    ScriptedHook hook;
    int first = 0;
    int second = 0;
    const auto a = hook.register_hotkey("f8", [&] { ++first; });
    const auto b = hook.register_hotkey("F8", [&] { ++second; });
    EXPECT_NE(a, b);
    hook.play("+f8 -f8");
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);

    hook.unregister_hotkey(a);
    hook.play("+f8 -f8");
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
    EXPECT_THROW(hook.unregister_hotkey(a), Error);
}

TEST(KeyboardHookBase, ListensOnlyWhileSomethingIsRegistered) {
    ScriptedHook hook;
    EXPECT_EQ(hook.alive, 0);
    const auto a = hook.register_hotkey("f8", [] {});
    const auto b = hook.register_hotkey("ctrl+alt+r", [] {});
    EXPECT_EQ(hook.started, 1);
    hook.unregister_hotkey(a);
    EXPECT_EQ(hook.alive, 1);
    hook.unregister_hotkey(b);
    EXPECT_EQ(hook.alive, 0);
    hook.register_hotkey("f8", [] {});
    EXPECT_EQ(hook.started, 2);
    EXPECT_EQ(hook.alive, 1);
}

TEST(KeyboardHookBase, FailuresLeaveNoRegistration) {
    ScriptedHook hook;
    EXPECT_THROW(hook.register_hotkey("ctrl+foo", [] {}), Error);
    EXPECT_EQ(hook.started, 0);  // a bad name fails before touching the system

    hook.fail_start = "global hotkeys need an X11 session: DISPLAY is not set";
    try {
        hook.register_hotkey("f8", [] {});
        FAIL() << "registered without a listener";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), hook.fail_start);
    }
    hook.fail_start.clear();
    int fired = 0;
    hook.register_hotkey("ctrl+alt+r", [&] { ++fired; });
    hook.play("+f8 -f8 +ctrl +alt +r");
    EXPECT_EQ(fired, 1);
}

TEST(KeyboardHookBase, AHandlerMayUnregisterItselfAndOthers) {
    ScriptedHook hook;
    KeyboardHook::RegistrationId self = 0;
    KeyboardHook::RegistrationId other = 0;
    int other_fired = 0;
    self = hook.register_hotkey("f8", [&] {
        hook.unregister_hotkey(self);
        hook.unregister_hotkey(other);
    });
    other = hook.register_hotkey("f8", [&] { ++other_fired; });
    hook.play("+f8 -f8 +f8");
    EXPECT_EQ(other_fired, 0);
    EXPECT_THROW(hook.unregister_hotkey(self), Error);
}

TEST(KeyboardHookBase, UnregisteringWaitsForTheRunningHandler) {
    ScriptedHook hook;
    std::promise<void> entered;
    std::promise<void> release;
    auto release_future = release.get_future();
    std::atomic<bool> handler_done{false};
    const auto id = hook.register_hotkey("f8", [&] {
        entered.set_value();
        release_future.wait();
        handler_done = true;
    });
    std::thread presser([&] { hook.play("+f8"); });
    entered.get_future().wait();

    std::atomic<bool> unregistered{false};
    std::thread remover([&] {
        hook.unregister_hotkey(id);
        unregistered = true;
        EXPECT_TRUE(handler_done);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(unregistered);
    release.set_value();
    remover.join();
    presser.join();
    EXPECT_TRUE(unregistered);
}

}  // namespace
}  // namespace parlomi::platform
