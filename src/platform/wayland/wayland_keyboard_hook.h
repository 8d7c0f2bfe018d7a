#pragma once
// The keyboard hook of a Wayland session. A Wayland compositor shows an application the keys
// of its own windows only, so no hotkey can be watched here: every registration fails with a
// text that says what to do instead (bind a key to `parlomi --toggle` in the desktop).

#include "keyboard_hook.h"

namespace parlomi::platform::wayland {

class WaylandKeyboardHook final : public KeyboardHook {
  public:
    // Throws platform::Error: for an unknown key name that one, else the reason above.
    RegistrationId register_hotkey(std::string_view hotkey, Handler handler,
                                   Handler on_release = {}) override;
    // Throws platform::Error: nothing is ever registered.
    void unregister_hotkey(RegistrationId id) override;
};

}  // namespace parlomi::platform::wayland
