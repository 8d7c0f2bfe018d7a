// The platform layer of Linux: X11 (also under XWayland).

#include "platform.h"
#include "x11_clipboard.h"
#include "x11_key_synthesizer.h"
#include "x11_keyboard_hook.h"
#include "x11_window_focus.h"

namespace parlomi::platform {

KeyboardHook& keyboard_hook() {
    static x11::X11KeyboardHook hook;
    return hook;
}

std::unique_ptr<KeySynthesizer> make_key_synthesizer() {
    return std::make_unique<x11::X11KeySynthesizer>();
}

std::unique_ptr<Clipboard> make_native_clipboard() {
    return std::make_unique<x11::X11Clipboard>();
}

std::unique_ptr<WindowFocus> make_window_focus() {
    return std::make_unique<x11::X11WindowFocus>();
}

}  // namespace parlomi::platform
