#pragma once
// The keyboard hook on Windows: a low-level keyboard hook (WH_KEYBOARD_LL) on a thread of its
// own. The hook procedure only posts each key event to the thread's message queue and passes
// the event on unchanged; the handlers run from the message loop, so a slow handler never holds
// up the system's keyboard input.

#include "keyboard_hook_base.h"

namespace parlomi::platform::win {

class WinKeyboardHook final : public KeyboardHookBase {
  public:
    ~WinKeyboardHook() override;

  protected:
    std::unique_ptr<Listener> start_listener() override;

  private:
    class LowLevelListener;
};

}  // namespace parlomi::platform::win
