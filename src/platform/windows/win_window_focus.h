#pragma once
// The focused window on Windows: the foreground window.

#include "window_focus.h"

namespace parlomi::platform::win {

class WinWindowFocus final : public WindowFocus {
  public:
    WindowId focused_window() override;
    bool focus_window(WindowId window, std::chrono::milliseconds wait) override;
};

}  // namespace parlomi::platform::win
