/*
 * Binds one stored key combination to the keyboard hook and turns its callbacks into Qt signals.
 * start() and reload_hotkey() share one path: drop the old registration, read the setting,
 * register again. Suspending only sets a flag that on_press() checks, so the registration stays in
 * place. A failed registration is logged and leaves the object not listening.
 */
#include "hotkey_manager.h"

#include "config_manager.h"
#include "logging.h"
#include "platform.h"

#include <exception>
#include <utility>

namespace parlomi {

HotkeyManager::HotkeyManager(std::string config_key, QObject* parent)
    : HotkeyManager(std::move(config_key), ConfigManager::instance(), platform::keyboard_hook(),
                    parent) {}

HotkeyManager::HotkeyManager(std::string config_key, ConfigManager& config,
                             platform::KeyboardHook& hook, QObject* parent)
    : QObject(parent), config_key_(std::move(config_key)), config_(config), hook_(hook) {}

HotkeyManager::~HotkeyManager() {
    // The hook's callbacks capture this, so the registration must end before the members do. An
    // exception leaving a destructor would end the program.
    if (registration_) {
        try {
            hook_.unregister_hotkey(*registration_);
        } catch (...) {
            // The hook forgot it already; nothing can call this object any more.
        }
    }
}

void HotkeyManager::start() {
    reload_hotkey();
}

void HotkeyManager::reload_hotkey() {
    // The old registration goes first because on_press() reads hotkey_, which is replaced below.
    if (is_listening_) {
        stop();
    }
    std::string error;
    hotkey_ = read_setting(error);
    log_info("Registering global hotkey ({}): {}", config_key_, hotkey_);
    try {
        // An unusable setting leaves before register_hotkey(), so registration_ stays empty and
        // is_listening_ false.
        if (!error.empty()) {
            throw platform::Error(error);
        }
        registration_ = hook_.register_hotkey(
            hotkey_, [this] { on_press(); }, [this] { on_release(); });
        is_listening_ = true;
    } catch (const std::exception& e) {
        log_error("Failed to bind hotkey: {}", e.what());
    }
}

void HotkeyManager::stop() {
    if (!is_listening_) {
        return;
    }
    if (registration_) {
        try {
            hook_.unregister_hotkey(*registration_);
        } catch (const std::exception&) {
            // Counts as gone either way.
        }
        registration_.reset();
    }
    is_listening_ = false;
    log_info("Unregistered global hotkey: {}", hotkey_);
}

void HotkeyManager::set_enabled(bool enabled) {
    enabled_.store(enabled);
    log_info("Hotkey listener {}", enabled ? "enabled" : "suspended");
}

void HotkeyManager::on_press() {
    if (!enabled_.load()) {
        return;
    }
    log_info("Hotkey {} detected.", hotkey_);
    announced_press_ = true;
    emit triggered();
}

void HotkeyManager::on_release() {
    // The exchange clears the mark as it reads it, so one announced press gives at most one
    // released(), and a press ignored while suspended gives none.
    if (announced_press_.exchange(false)) {
        emit released();
    }
}

std::string HotkeyManager::read_setting(std::string& error) const {
    const Json value = config_.get(config_key_);
    if (value.is_string()) {
        return value.get<std::string>();
    }
    if (value.is_null()) {
        error = "no hotkey is set under '" + config_key_ + "'";
        return "";
    }
    // The raw value is returned for the log: a stored 5 shows as "5" but is not registered,
    // because error is set.
    error = "the setting '" + config_key_ + "' holds no hotkey string: " + value.dump();
    return value.dump();
}

}  // namespace parlomi
