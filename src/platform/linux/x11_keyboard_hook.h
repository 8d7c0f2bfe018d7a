#pragma once
// The keyboard hook on X11: XInput 2 raw key events on the root window. They report every key
// of every keyboard, whichever window has the focus and even during another client's keyboard
// grab, without grabbing anything, so the focused application still receives the keys.

#include "keyboard_hook_base.h"

namespace parlomi::platform::x11 {

class X11KeyboardHook final : public KeyboardHookBase {
  public:
    ~X11KeyboardHook() override;

  protected:
    std::unique_ptr<Listener> start_listener() override;

  private:
    class RawKeyListener;
};

}  // namespace parlomi::platform::x11
