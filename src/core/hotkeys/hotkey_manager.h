#pragma once
// One global hotkey, read from the settings store under a key fixed at construction ("hotkey",
// "hotkey_translate"), announced by triggered() on each press whichever application has the
// focus, and by released() when the keys of that press are let go. The keys are observed, not
// consumed.
//
// Threads: on_press() and with it triggered() run on the keyboard hook's thread; receivers on
// the UI thread take the signal queued. set_enabled() may be called from any thread (the flag is
// atomic). start(), reload_hotkey() and stop() are called by the owner, one thread at a time.

#include "keyboard_hook.h"

#include <QObject>

#include <atomic>
#include <optional>
#include <string>

namespace parlomi {

class ConfigManager;

class HotkeyManager : public QObject {
    Q_OBJECT

  public:
    // Reads the process-wide settings store and registers with the system's keyboard hook.
    explicit HotkeyManager(std::string config_key = "hotkey", QObject* parent = nullptr);
    // The same with a given store and hook.
    HotkeyManager(std::string config_key, ConfigManager& config, platform::KeyboardHook& hook,
                  QObject* parent = nullptr);
    // Removes a registration still in place, without logging.
    ~HotkeyManager() override;

    // Registers the stored combination; call once the receiver of triggered() is connected.
    void start();
    // Drops the registration, if any, and registers the combination now stored.
    void reload_hotkey();
    // Removes the registration; does nothing when there is none.
    void stop();
    // Suspends (false) or resumes (true) triggered() without touching the registration.
    void set_enabled(bool enabled);
    // The hook's handler: one emission of triggered() unless suspended.
    void on_press();
    // The hook's release handler: released() after a press that triggered() announced, also
    // when the listener was suspended in between (a held recording must still end).
    void on_release();

    const std::string& config_key() const { return config_key_; }
    // The combination last read from the settings ("f8" until then).
    const std::string& hotkey() const { return hotkey_; }
    bool is_listening() const { return is_listening_; }
    bool is_enabled() const { return enabled_.load(); }

  signals:
    void triggered();
    void released();

  private:
    // The stored combination, or the reason there is none.
    std::string read_setting(std::string& error) const;

    const std::string config_key_;
    ConfigManager& config_;
    platform::KeyboardHook& hook_;
    // Written only while no registration exists, so the hook's thread never reads it during a
    // change (an unregistration waits for a running handler).
    std::string hotkey_ = "f8";
    bool is_listening_ = false;
    std::optional<platform::KeyboardHook::RegistrationId> registration_;
    std::atomic<bool> enabled_{true};
    std::atomic<bool> announced_press_{false};
};

}  // namespace parlomi
