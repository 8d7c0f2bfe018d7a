#pragma once
// Where the platform's facilities keep what must outlive the run (the desktop portal's
// remembered approval to send keys): the application's data folder, given once at start.

#include <filesystem>

namespace parlomi::platform {

// Set once at start, before the first use of a facility; unset, nothing is kept. Any thread.
void set_state_folder(const std::filesystem::path& folder);

// The folder set by set_state_folder(); empty when none was. Any thread.
std::filesystem::path state_folder();

}  // namespace parlomi::platform
