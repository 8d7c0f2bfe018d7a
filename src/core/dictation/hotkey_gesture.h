#pragma once
// What a press and a release of a record hotkey mean, by the setting recording_mode:
//   "toggle" (and anything else): each press starts a recording or stops the running one;
//            releases mean nothing.
//   "hold":  a press starts a recording and its release stops it. A press let go within
//            kTapLimit counts as a tap: the recording goes on until the next press, as with
//            "toggle". A press during a recording stops it.
// Pure logic with the times handed in; the dictation cycle applies the actions.

#include <chrono>
#include <optional>

namespace parlomi {

class HotkeyGesture {
  public:
    using Clock = std::chrono::steady_clock;
    enum class Action { None, Start, Stop };

    static constexpr std::chrono::milliseconds kTapLimit{300};

    Action press(bool hold_mode, bool recording, Clock::time_point now);
    Action release(bool recording, Clock::time_point now);
    // Whether a recording started by a press is held down now.
    bool holding() const { return held_since_.has_value(); }

  private:
    std::optional<Clock::time_point> held_since_;
};

}  // namespace parlomi
