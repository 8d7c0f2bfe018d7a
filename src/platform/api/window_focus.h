#pragma once
// Which top-level window has the keyboard focus, and giving it back to a window later: the
// screens remember the window the user worked in before they opened, so that a text can be
// pasted there again.

#include <chrono>
#include <cstdint>

namespace parlomi::platform {

class WindowFocus {
  public:
    using WindowId = std::uint64_t;  // 0: no window

    virtual ~WindowFocus() = default;

    // The window that has the keyboard focus now, or 0 when none is known.
    virtual WindowId focused_window() = 0;

    // Asks for `window` to get the keyboard focus (raising it) and waits up to `wait` until it
    // has it. Returns whether it has. Never throws.
    virtual bool focus_window(WindowId window, std::chrono::milliseconds wait) = 0;
};

}  // namespace parlomi::platform
