#pragma once
// Starting Parlomi with the user's desktop session (the setting run_on_startup). On Linux this is
// an XDG autostart entry, $XDG_CONFIG_HOME/autostart/parlomi.desktop (~/.config when unset); on
// Windows a value "Parlomi" under the user's Run key.

#include <filesystem>
#include <string>

namespace parlomi {

// The autostart entry's path on Linux.
std::filesystem::path autostart_entry_path();

// The entry's text for an executable (quoted as the desktop entry format asks).
std::string autostart_entry_text(const std::filesystem::path& executable);

// Creates (enabled) or removes (disabled) the entry for `executable`. Returns false with
// `error` set when the system refused.
bool apply_run_on_startup(bool enabled, const std::filesystem::path& executable,
                          std::string& error);

}  // namespace parlomi
