#pragma once
// Hit testing of the overlay through its own window procedure: a fixed drag area, scaled with
// the window's DPI, answers as the title bar (dragging it moves the window), everything else
// as transparent, so that clicks beside the pill reach the windows beneath. An interaction
// switch makes the whole window click-through.
//
// UI thread only: the system calls a window procedure on the thread that created the window.

#include "native_types.h"
#include "window_api.h"

namespace parlomi::native {

class WindowHook {
  public:
    // The drag area in client pixels at 96 DPI.
    static constexpr Rect<double> kLogicalRect{20, 20, 400, 120};

    // Installs nothing. `width` and `height` are accepted for the caller's convenience only.
    WindowHook(const WindowApi& api, Handle hwnd, int width, int height,
               double initial_scale = 1.0);
    // Puts the previous procedure back if install() replaced it.
    ~WindowHook();
    WindowHook(const WindowHook&) = delete;
    WindowHook& operator=(const WindowHook&) = delete;

    // Writes the hook's procedure into the window's procedure slot and keeps the previous one.
    void install();

    // Whether the window takes mouse input at all. A real change updates the extended style
    // (WS_EX_TRANSPARENT and WS_EX_LAYERED while disabled) and refreshes the frame.
    void set_enabled(bool enabled);

    // The replacement procedure: hit tests are answered here, everything else goes to the
    // previous procedure. A failure yields 0 for that message.
    LResult wnd_proc_callback(Handle hwnd, Message msg, WParam wparam, LParam lparam) noexcept;

    // HTCAPTION inside the DPI-scaled drag area (edges included), HTTRANSPARENT elsewhere.
    int on_nchittest(LParam lparam);

    // Entry of the native procedure: passes a message to the hook installed on `hwnd`
    // (0 when there is none).
    static LResult dispatch(Handle hwnd, Message msg, WParam wparam, LParam lparam) noexcept;

    Handle hwnd() const { return hwnd_; }
    LongPtr old_wnd_proc() const { return old_wnd_proc_; }
    double current_scale() const { return current_scale_; }
    bool enabled() const { return enabled_; }
    // The drag area at the scale last seen.
    Rect<double> scaled_rect() const;

  private:
    const WindowApi& api_;
    Handle hwnd_;
    LongPtr old_wnd_proc_ = 0;
    LongPtr new_wnd_proc_;
    double current_scale_;
    bool enabled_ = true;
};

}  // namespace parlomi::native
