#pragma once
// The commands that a second start hands to the running instance, so that any key binding of
// the desktop (its shortcut settings, a compositor's `bindsym ... exec`) can drive a dictation:
//   parlomi --toggle        start a recording, or stop the running one
//   parlomi --start         start a recording (nothing while one runs)
//   parlomi --stop          stop the running recording and transcribe it
//   parlomi --cancel        stop the running recording and throw it away
//   parlomi --hotkey-down   the record hotkey went down (recording_mode decides what it does)
//   parlomi --hotkey-up     the record hotkey went up (for bindings of key releases)

#include <QMetaType>

#include <optional>
#include <string_view>
#include <vector>

namespace parlomi {

enum class RemoteCommand { Toggle, Start, Stop, Cancel, HotkeyDown, HotkeyUp };

// The option's name without its dashes ("toggle", "hotkey-down"); also the word on the wire.
std::string_view remote_command_name(RemoteCommand command);
// The command of a name as remote_command_name() gives it; nothing for any other text.
std::optional<RemoteCommand> remote_command_named(std::string_view name);
// Every command, in the order of the list above.
const std::vector<RemoteCommand>& remote_commands();
// What the command does, for --help.
std::string_view remote_command_help(RemoteCommand command);

}  // namespace parlomi

Q_DECLARE_METATYPE(parlomi::RemoteCommand)
