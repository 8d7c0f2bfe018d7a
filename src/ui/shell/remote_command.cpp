/*
 * Ties each command to its name and help text in one constant table and answers lookups in either
 * direction by walking it. A list of the commands is built from the same table.
 */
#include "remote_command.h"

#include <array>

namespace parlomi {
namespace {

// The views point at string literals, so the text handed out by the lookups stays valid for the
// whole run.
struct Entry {
    RemoteCommand command;
    std::string_view name;
    std::string_view help;
};

// A new enum value needs a row here: without one its name and help are empty, its name is not
// recognised, and remote_commands() leaves it out. The row order is the order of that list.
constexpr std::array kEntries{
    Entry{RemoteCommand::Toggle, "toggle",
          "Start a dictation in the running Parlomi, or stop the running one."},
    Entry{RemoteCommand::Start, "start", "Start a dictation in the running Parlomi."},
    Entry{RemoteCommand::Stop, "stop", "Stop the running dictation and deliver its text."},
    Entry{RemoteCommand::Cancel, "cancel", "Stop the running dictation and throw it away."},
    Entry{RemoteCommand::HotkeyDown, "hotkey-down",
          "The dictation key went down (bind it to the key's press; repeats are ignored)."},
    Entry{RemoteCommand::HotkeyUp, "hotkey-up",
          "The dictation key went up (bind it to the key's release, for hold to talk)."},
};

}  // namespace

std::string_view remote_command_name(RemoteCommand command) {
    for (const Entry& entry : kEntries) {
        if (entry.command == command) {
            return entry.name;
        }
    }
    return {};
}

std::string_view remote_command_help(RemoteCommand command) {
    for (const Entry& entry : kEntries) {
        if (entry.command == command) {
            return entry.help;
        }
    }
    return {};
}

// The match is exact: "toggle" is found, "Toggle" and "--toggle" are not.
std::optional<RemoteCommand> remote_command_named(std::string_view name) {
    for (const Entry& entry : kEntries) {
        if (entry.name == name) {
            return entry.command;
        }
    }
    return std::nullopt;
}

const std::vector<RemoteCommand>& remote_commands() {
    static const std::vector<RemoteCommand> all = [] {
        std::vector<RemoteCommand> commands;
        for (const Entry& entry : kEntries) {
            commands.push_back(entry.command);
        }
        return commands;
    }();
    return all;
}

}  // namespace parlomi
