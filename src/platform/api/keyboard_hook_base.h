#pragma once
// The system-independent half of a keyboard hook: the registrations, the key state and the
// dispatch of presses and releases to handlers. A system implementation supplies a listener, a thread that
// reports every key going down or up.
//
// One recursive lock guards everything. Handlers run with it held, so an unregistration from
// another thread waits for a running handler to return, while a handler may itself register or
// unregister.

#include "key_tracker.h"
#include "keyboard_hook.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace parlomi::platform {

class KeyboardHookBase : public KeyboardHook {
  public:
    RegistrationId register_hotkey(std::string_view hotkey, Handler handler,
                                   Handler on_release = {}) final;
    void unregister_hotkey(RegistrationId id) final;

  protected:
    class Listener {
      public:
        // Stops listening and waits for the listener's thread to end.
        virtual ~Listener() = default;
        virtual bool on_listener_thread() const = 0;
    };

    // Connects to the system and starts a listener that reports to key_down() and key_up().
    // Called when the first registration arrives. Throws platform::Error.
    virtual std::unique_ptr<Listener> start_listener() = 0;

    // Reports from the listener's thread.
    void key_down(unsigned code, KeyInfo info);
    void key_up(unsigned code);
    // Forgets the key state and takes `held` as the keys down now.
    void reset_keys(const std::vector<std::pair<unsigned, KeyInfo>>& held);

    // Ends the listener, dropping every registration. Derived destructors call it first.
    void shutdown();

  private:
    struct Registration {
        Hotkey hotkey;
        Handler handler;
        Handler on_release;
        std::optional<unsigned> held_by;  // the code whose press fired, until the release
    };

    // Calls the release handlers of the registrations let go (see keyboard_hook.h).
    void release_let_go();

    std::recursive_mutex mutex_;
    std::map<RegistrationId, Registration> registrations_;
    RegistrationId next_id_ = 1;
    std::unique_ptr<Listener> listener_;
    KeyTracker tracker_;
};

}  // namespace parlomi::platform
