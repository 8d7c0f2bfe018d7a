#pragma once
// The system's own list of programs started when the user logs in (Windows: a value under the
// user's Run key, HKCU\Software\Microsoft\Windows\CurrentVersion\Run). Linux desktops read XDG
// autostart entries instead, which the desktop application writes itself
// (src/ui/shell/autostart_entry.cpp).

#include <filesystem>
#include <string>

namespace parlomi::platform {

// Adds (`enabled`) or removes the entry `name` that starts `program`; removing a missing entry
// succeeds. False, with the reason in `error`, when the system refused.
bool set_login_start(const std::string& name, bool enabled, const std::filesystem::path& program,
                     std::string& error);

}  // namespace parlomi::platform
