#pragma once
// The focused window on X11: the window manager's active window (_NET_ACTIVE_WINDOW) when it
// publishes one, else the X server's input focus.

#include "window_focus.h"
#include "x11_connection.h"

namespace parlomi::platform::x11 {

class X11WindowFocus final : public WindowFocus {
  public:
    // Throws platform::Error when there is no X11 display.
    X11WindowFocus();

    WindowId focused_window() override;
    bool focus_window(WindowId window, std::chrono::milliseconds wait) override;

  private:
    WindowId active_window();

    Connection connection_;
    Atom net_active_window_;
};

}  // namespace parlomi::platform::x11
