/*
 * Both calls end in a throw, so no RegistrationId is ever handed out and the handlers are dropped
 * unused; the name is parsed only for the error it may raise, its result being discarded.
 */
#include "wayland_keyboard_hook.h"

#include "hotkey_string.h"
#include "platform_error.h"

namespace parlomi::platform::wayland {

KeyboardHook::RegistrationId WaylandKeyboardHook::register_hotkey(std::string_view hotkey, Handler,
                                                                  Handler) {
    parse_hotkey(hotkey);  // a bad name is reported as such
    throw Error(
        "this Wayland desktop lets no application watch the keyboard; bind the key to "
        "the command `parlomi --toggle` in the desktop's keyboard settings");
}

void WaylandKeyboardHook::unregister_hotkey(RegistrationId) {
    throw Error("no hotkey is registered");
}

}  // namespace parlomi::platform::wayland
