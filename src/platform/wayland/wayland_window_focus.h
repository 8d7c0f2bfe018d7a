#pragma once
// The focused window of a Wayland session: a compositor tells no application which window of
// another has the focus, nor lets it give the focus away, so none is ever known.

#include "window_focus.h"

namespace parlomi::platform::wayland {

class WaylandWindowFocus final : public WindowFocus {
  public:
    WindowId focused_window() override { return 0; }
    bool focus_window(WindowId, std::chrono::milliseconds) override { return false; }
};

}  // namespace parlomi::platform::wayland
