// What presses and releases of the record hotkey do in each recording mode, with the times
// handed in.

#include "hotkey_gesture.h"

#include <gtest/gtest.h>

#include <string>

namespace parlomi {
namespace {

using namespace std::chrono_literals;
using Action = HotkeyGesture::Action;

// Plays scripted presses and releases into HotkeyGesture at made-up times, so that tap and hold
// lengths are exact and no test has to wait. The gesture answers each event with an action and is
// told each time whether a recording is running. The test keeps that flag itself and updates it
// from the returned actions, as a caller has to.
struct Step {
    char event;  // 'p' press, 'r' release
    // Counted from the start of the case, not from the previous step. In hold mode a release at
    // 299 after a press at 0 is a tap and returns None, while one at 300 returns Stop.
    int at_ms;
    Action expected;
};

struct GestureCase {
    const char* name;
    // Only press() receives the mode, so the gesture has to remember from the press how to treat
    // the release.
    bool hold;
    std::vector<Step> steps;
};

TEST(HotkeyGesture, PressesAndReleasesByMode) {
    const GestureCase cases[] = {
        {"toggle: presses alternate, releases mean nothing", false,
         {{'p', 0, Action::Start}, {'r', 2000, Action::None}, {'p', 3000, Action::Stop},
          {'r', 3100, Action::None}}},
        {"hold: the release stops", true, {{'p', 0, Action::Start}, {'r', 2000, Action::Stop}}},
        {"hold: exactly the tap limit already holds", true,
         {{'p', 0, Action::Start}, {'r', 300, Action::Stop}}},
        {"hold: a tap latches until the next press", true,
         {{'p', 0, Action::Start}, {'r', 299, Action::None}, {'p', 5000, Action::Stop},
          {'r', 7000, Action::None}}},
        {"hold: a second release does nothing", true,
         {{'p', 0, Action::Start}, {'r', 1000, Action::Stop}, {'r', 2000, Action::None}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HotkeyGesture gesture;
        bool recording = false;
        const HotkeyGesture::Clock::time_point start{};
        for (const Step& step : c.steps) {
            const auto now = start + std::chrono::milliseconds(step.at_ms);
            const Action action = step.event == 'p' ? gesture.press(c.hold, recording, now)
                                                    : gesture.release(recording, now);
            EXPECT_EQ(action, step.expected) << step.event << " at " << step.at_ms;
            // None leaves the flag alone. After a tap the recording is therefore still on, and the
            // press at 5000 comes back as Stop rather than Start.
            if (action == Action::Start) {
                recording = true;
            } else if (action == Action::Stop) {
                recording = false;
            }
        }
    }
}

TEST(HotkeyGesture, AReleaseAfterTheRecordingEndedOtherwiseStopsNothing) {
    HotkeyGesture gesture;
    const HotkeyGesture::Clock::time_point start{};
    EXPECT_EQ(gesture.press(true, false, start), Action::Start);
    EXPECT_TRUE(gesture.holding());
    // The microphone failed, or a screen stopped the recording meanwhile.
    EXPECT_EQ(gesture.release(false, start + 2s), Action::None);
    // The hold ends with the release even though no action came of it.
    EXPECT_FALSE(gesture.holding());
}

}  // namespace
}  // namespace parlomi
