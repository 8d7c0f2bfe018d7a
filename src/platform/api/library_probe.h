#pragma once
// Whether a shared library (a .so on Linux, a DLL on Windows) loads in this process: it is
// loaded with everything it needs, then unloaded again.

#include <filesystem>
#include <string>

namespace parlomi::platform {

// True when `file` loads; false with the system's reason in `error`.
bool library_loads(const std::filesystem::path& file, std::string& error);

}  // namespace parlomi::platform
