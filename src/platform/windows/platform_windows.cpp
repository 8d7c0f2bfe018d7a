// The platform layer of Windows.

#include "platform.h"
#include "win_clipboard.h"
#include "win_key_synthesizer.h"
#include "win_keyboard_hook.h"

namespace parlomi::platform {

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

}  // namespace parlomi::platform
