/*
 * Turns key events into actions through one stored press time, set only when a hold-mode press
 * starts a recording.
 */
#include "hotkey_gesture.h"

namespace parlomi {

HotkeyGesture::Action HotkeyGesture::press(bool hold_mode, bool recording,
                                           Clock::time_point now) {
    held_since_.reset();
    if (recording) {
        return Action::Stop;
    }
    if (hold_mode) {
        held_since_ = now;
    }
    return Action::Start;
}

HotkeyGesture::Action HotkeyGesture::release(bool recording, Clock::time_point now) {
    if (!held_since_) {
        return Action::None;
    }
    const auto held = now - *held_since_;
    held_since_.reset();
    // Held for 299 ms, the recording runs on; at exactly 300 ms the release stops it.
    if (held < kTapLimit || !recording) {
        return Action::None;  // a tap: the recording runs on until the next press
    }
    return Action::Stop;
}

}  // namespace parlomi
