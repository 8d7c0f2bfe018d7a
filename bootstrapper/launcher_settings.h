#pragma once
// Where the launcher fetches the runtime and the packages, and the runtime's digest: built-in
// defaults, which a file `parlomi-launcher.conf` beside the launcher may override. The file
// lets the tests (and an offline mirror) point a launcher at a local server without building
// it again; it carries the digest too, so it is exactly as trusted as the launcher beside it.
// Lines are "KEY=value"; "#" starts a comment; unknown keys are ignored.
#include <filesystem>
#include <string>

namespace parlomi::launcher {

struct LauncherSettings {
    std::string runtime_url;
    std::string runtime_sha256;
    std::string package_index_url;
    // Why the file was refused (its values are then not used), or empty.
    std::string refused;
};

inline constexpr const char* kSettingsFileName = "parlomi-launcher.conf";

// The built-in values, overridden by the file in `launcher_folder` when it exists and is
// trusted.
LauncherSettings load_launcher_settings(const std::filesystem::path& launcher_folder);

// "parlomi-runtime-<version>-<os>-<arch>.zip" for this build.
std::string runtime_archive_name();

}  // namespace parlomi::launcher
