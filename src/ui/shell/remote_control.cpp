/*
 * Turns each command into a signal. Four pass straight through, while the hotkey pair first goes
 * through the stored key state, so that presses and releases come out in turn.
 */
#include "remote_control.h"

#include "logging.h"

namespace parlomi {

void RemoteControl::handle(RemoteCommand command) {
    switch (command) {
        case RemoteCommand::Toggle:
            emit toggle_requested();
            break;
        case RemoteCommand::Start:
            emit start_requested();
            break;
        case RemoteCommand::Stop:
            emit stop_requested();
            break;
        case RemoteCommand::Cancel:
            emit cancel_requested();
            break;
        case RemoteCommand::HotkeyDown:
            if (key_down_ || !hotkey_enabled_) {
                return;  // the key repeat of a held key, or the hotkeys are suspended
            }
            // Set before the signal, so a slot that asks key_down() during the call sees the new
            // state.
            key_down_ = true;
            log_info("Hotkey command: key down.");
            emit hotkey_pressed();
            break;
        case RemoteCommand::HotkeyUp:
            // A press ignored during a suspension left the state up, so its release ends here as
            // well.
            if (!key_down_) {
                return;
            }
            key_down_ = false;
            log_info("Hotkey command: key up.");
            emit hotkey_released();
            break;
    }
}

}  // namespace parlomi
