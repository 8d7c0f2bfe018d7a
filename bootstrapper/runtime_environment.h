#pragma once
// The application's environment: the runtime's library folder where the system's loader looks
// for the libraries the application loads (LD_LIBRARY_PATH on Linux, PATH on Windows), and, on
// Linux, the fallbacks of system_fallbacks.h.
#include <filesystem>
#include <string>

#include "child_process.h"

namespace parlomi::launcher {

// Puts `lib_folder` first on the loader's search path of `env`.
void put_runtime_first(Environment& env, const std::filesystem::path& lib_folder);

// Sets `name` to `value`, replacing any value; on Windows, whose names ignore letter case, the
// variable keeps the spelling it had.
void set_variable(Environment& env, const std::string& name, const std::string& value);

}  // namespace parlomi::launcher
