#include "keyboard_hook_base.h"

#include "platform_error.h"

#include <string>

namespace parlomi::platform {

KeyboardHook::RegistrationId KeyboardHookBase::register_hotkey(std::string_view hotkey,
                                                               Handler handler) {
    const Hotkey parsed = parse_hotkey(hotkey);
    std::lock_guard lock(mutex_);
    if (!listener_) {
        tracker_.clear();
        listener_ = start_listener();
    }
    const RegistrationId id = next_id_++;
    registrations_.emplace(id, Registration{parsed, std::move(handler)});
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
        const Handler handler = it->second.handler;
        try {
            handler();
        } catch (...) {
            // A handler's failure must not end the hook's thread.
        }
    }
}

void KeyboardHookBase::key_up(unsigned code) {
    std::lock_guard lock(mutex_);
    tracker_.key_up(code);
}

void KeyboardHookBase::reset_keys(const std::vector<std::pair<unsigned, KeyInfo>>& held) {
    std::lock_guard lock(mutex_);
    tracker_.clear();
    for (const auto& [code, info] : held) {
        tracker_.key_down(code, info);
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
