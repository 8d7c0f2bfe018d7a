/*
 * Connects a listener's key reports to registered handlers. A press passes through the tracker,
 * which drops repeats, and is then compared with every registration; one that fires and has a
 * release handler remembers the key code until release_let_go() finds the key or a modifier up.
 * The listener is started by the first registration and ended, outside the lock, once the last is
 * gone or at shutdown.
 */
#include "keyboard_hook_base.h"

#include "platform_error.h"

#include <string>

namespace parlomi::platform {

namespace {

// Runs a handler; its failure must not end the hook's thread.
void run_handler(const KeyboardHook::Handler& handler) {
    try {
        handler();
    } catch (...) {
    }
}

}  // namespace

KeyboardHook::RegistrationId KeyboardHookBase::register_hotkey(std::string_view hotkey,
                                                               Handler handler,
                                                               Handler on_release) {
    const Hotkey parsed = parse_hotkey(hotkey);
    std::lock_guard lock(mutex_);
    // Starting comes before the insertion, so a listener that throws leaves no registration
    // behind. The tracker is cleared because releases go unseen while nothing listens.
    if (!listener_) {
        tracker_.clear();
        listener_ = start_listener();
    }
    const RegistrationId id = next_id_++;
    registrations_.emplace(id,
                           Registration{parsed, std::move(handler), std::move(on_release), {}});
    return id;
}

void KeyboardHookBase::unregister_hotkey(RegistrationId id) {
    std::unique_ptr<Listener> finished;
    {
        std::lock_guard lock(mutex_);
        if (registrations_.erase(id) == 0) {
            throw Error("no hotkey registration with id " + std::to_string(id));
        }
        // The last registration gone: stop listening, unless this is the listener's own thread
        // (a handler unregistering), which cannot wait for itself; it keeps running until the
        // next unregistration from elsewhere or the end of the hook.
        if (registrations_.empty() && listener_ && !listener_->on_listener_thread()) {
            finished = std::move(listener_);
        }
    }
    finished.reset();  // outside the lock: the listener's thread may be waiting for it
}

void KeyboardHookBase::key_down(unsigned code, KeyInfo info) {
    std::lock_guard lock(mutex_);
    const auto press = tracker_.key_down(code, info);
    if (!press) {
        return;
    }
    // Ids are collected first because handlers may register or unregister, which changes the map
    // during a loop over it.
    std::vector<RegistrationId> due;
    for (const auto& [id, registration] : registrations_) {
        if (fires(registration.hotkey, *press)) {
            due.push_back(id);
        }
    }
    for (RegistrationId id : due) {
        // A handler may have removed a later one.
        const auto it = registrations_.find(id);
        if (it == registrations_.end()) {
            continue;
        }
        if (it->second.on_release) {
            // Set before the handler runs, so the release is still matched to this press whatever
            // the handler does.
            it->second.held_by = code;
        }
        // A copy, since a handler that unregisters itself destroys the stored one while it is
        // running.
        const Handler handler = it->second.handler;
        run_handler(handler);
    }
}

void KeyboardHookBase::key_up(unsigned code) {
    std::lock_guard lock(mutex_);
    tracker_.key_up(code);
    release_let_go();
}

void KeyboardHookBase::reset_keys(const std::vector<std::pair<unsigned, KeyInfo>>& held) {
    std::lock_guard lock(mutex_);
    tracker_.clear();
    for (const auto& [code, info] : held) {
        // The returned press is dropped: keys found already held fire no hotkey.
        tracker_.key_down(code, info);
    }
    release_let_go();
}

void KeyboardHookBase::release_let_go() {
    const unsigned modifiers = tracker_.held_modifiers();
    std::vector<RegistrationId> due;
    for (auto& [id, registration] : registrations_) {
        if (!registration.held_by) {
            continue;
        }
        const bool key_up = !tracker_.is_down(*registration.held_by);
        // Extra modifiers do not count as letting go: for "ctrl+r", pressing shift as well changes
        // nothing, but releasing ctrl ends it.
        const bool modifier_up =
            (modifiers & registration.hotkey.modifiers) != registration.hotkey.modifiers;
        if (key_up || modifier_up) {
            // Cleared before the handler is called, so one press gives at most one release call.
            registration.held_by.reset();
            due.push_back(id);
        }
    }
    for (RegistrationId id : due) {
        const auto it = registrations_.find(id);
        if (it != registrations_.end()) {
            const Handler handler = it->second.on_release;
            run_handler(handler);
        }
    }
}

void KeyboardHookBase::shutdown() {
    std::unique_ptr<Listener> finished;
    {
        std::lock_guard lock(mutex_);
        registrations_.clear();
        finished = std::move(listener_);
    }
    finished.reset();
}

}  // namespace parlomi::platform
