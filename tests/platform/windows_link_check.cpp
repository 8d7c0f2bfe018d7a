// Links the Windows platform layer into a program, so that the cross-compile check also finds
// declarations without definitions. It is built, never run.

#include "login_start.h"
#include "platform.h"
#include "session_instance.h"

int main() {
    auto keys = parlomi::platform::make_key_synthesizer();
    auto clipboard = parlomi::platform::make_native_clipboard();
    auto& hook = parlomi::platform::keyboard_hook();
    const auto id = hook.register_hotkey("ctrl+alt+r", [] {});
    hook.unregister_hotkey(id);
    keys->send_combination("ctrl+v");
    clipboard->set_text("text");
    std::string error;
    parlomi::platform::set_login_start("Parlomi", false, "parlomi.exe", error);
    const auto claim = parlomi::platform::claim_session_instance("parlomi");
    return parlomi::platform::missing_desktop_session().empty() && claim.hold ? 0 : 1;
}
