#pragma once
// The application's log file, for bug reports: parlomi.log in the `logs` folder of the base
// folder, rotated at 2 MB with three older files kept (parlomi.1.log …).

#include <filesystem>

namespace parlomi {

// Adds the file to the process log. Returns the file, or an empty path when it cannot be
// opened (the reason is logged; logging goes on without the file).
std::filesystem::path start_log_file(const std::filesystem::path& base_folder);

}  // namespace parlomi
