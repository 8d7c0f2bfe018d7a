// Links the Windows window-manager table into a program, so that the cross-compile check also
// finds declarations without definitions. It is built, never run.

#include "backdrop.h"
#include "window_hook.h"

int main() {
    const auto& api = parlomi::native::system_window_api();
    parlomi::native::WindowHook hook(api, nullptr, 320, 95);
    hook.set_enabled(false);
    parlomi::native::apply_backdrop(api, nullptr, true);
    return 0;
}
