#pragma once
// Where the application finds its shipped files (the bundle folder) and where it keeps what it
// writes (the base folder: settings.json, models/, libs/).
//
// Tree mode: the executable lives somewhere inside the application tree (a build tree, or the
// launcher's runtime/app); the application root is the nearest folder, from the executable's
// folder upwards, that holds `assets`. Bundle and base folder are both that root.
// Installed mode: the executable lives in <prefix>/bin and the shipped files in
// <prefix>/share/parlomi; the base folder is the per-user data folder.
// PARLOMI_HOME, when set, names the base folder in either mode.
//
// Nothing is cached: every call decides afresh.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace parlomi {

namespace fs = std::filesystem;

struct DataFolders {
    fs::path bundle;
    fs::path base;
    bool installed = false;
};

// Reads an environment variable; empty optional when unset.
using EnvLookup = std::function<std::optional<std::string>(const char*)>;

std::optional<std::string> process_env(const char* name);

// The folders for an executable at `executable` (absolute). Pure apart from reading the file
// system; the per-user base folder of installed mode is not created here.
DataFolders locate_data_folders(const fs::path& executable, const EnvLookup& env = process_env);

// Absolute path of the running executable.
fs::path executable_path();

fs::path get_bundle_path();
// Creates the base folder on demand (mode 0700 on Linux) when it is not the application root.
fs::path get_base_path();
// base/models and base/libs, created (with parents) on every call. Errors propagate.
fs::path get_models_path();
fs::path get_libs_path();
// ffmpeg in the libs folder when present, else the bare command name for the search path.
std::string get_ffmpeg_path();

}  // namespace parlomi
