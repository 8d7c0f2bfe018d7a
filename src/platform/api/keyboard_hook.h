#pragma once
// The system-wide keyboard hook: watches key combinations whichever application has the focus,
// without consuming them (the focused application still receives every key).

#include <cstdint>
#include <functional>
#include <string_view>

namespace parlomi::platform {

class KeyboardHook {
  public:
    using Handler = std::function<void()>;
    using RegistrationId = std::uint64_t;

    virtual ~KeyboardHook() = default;

    // Calls `handler` on the hook's own thread once for each press of `hotkey` (see
    // hotkey_string.h): on the key going down while exactly the combination's modifiers are
    // held. Holding the keys down, and the key repeat that follows, fire nothing more. Several
    // registrations, also of the same string, live side by side; each has its own id.
    // `on_release`, when given, is called on the same thread once after each such press, when
    // the combination is let go: the key whose press fired goes up, or one of the
    // combination's modifiers is no longer held.
    // Throws platform::Error: a key name it does not know, no keyboard access (for example no X11
    // session).
    virtual RegistrationId register_hotkey(std::string_view hotkey, Handler handler,
                                           Handler on_release = {}) = 0;

    // Removes one registration. Once it returns, that handler is not running and is not called
    // again (unless it is the handler itself that unregisters, on the hook's thread). Throws
    // platform::Error for an id that is not registered.
    virtual void unregister_hotkey(RegistrationId id) = 0;
};

}  // namespace parlomi::platform
