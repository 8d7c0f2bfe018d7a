// The platform layer of Windows.

#include "platform.h"
#include "win_clipboard.h"
#include "win_key_synthesizer.h"
#include "win_keyboard_hook.h"
#include "win_window_focus.h"

namespace parlomi::platform {

const SessionFacilities& session_facilities() {
    static const SessionFacilities facilities = [] {
        SessionFacilities found;
        found.hotkey = "Windows keyboard hook";
        found.text = "Windows keys + clipboard";
        return found;
    }();
    return facilities;
}

std::string missing_desktop_session() {
    return {};  // every interactive session has its desktop
}

KeyboardHook& keyboard_hook() {
    static win::WinKeyboardHook hook;
    return hook;
}

std::unique_ptr<KeySynthesizer> make_key_synthesizer() {
    return std::make_unique<win::WinKeySynthesizer>();
}

std::unique_ptr<Clipboard> make_native_clipboard() {
    return std::make_unique<win::WinClipboard>();
}

std::unique_ptr<OverlaySurface> make_overlay_surface() {
    return nullptr;  // the pill is a top-level window that takes no focus
}

std::unique_ptr<MicrophoneCatalog> make_microphone_catalog() {
    return nullptr;  // PortAudio's names (MME, WASAPI) are the devices' own names here
}

std::unique_ptr<WindowFocus> make_window_focus() {
    return std::make_unique<win::WinWindowFocus>();
}

}  // namespace parlomi::platform
