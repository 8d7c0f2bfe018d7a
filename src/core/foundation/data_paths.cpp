/*
 * Works out, from where the executable lies and a few environment variables, which folder holds
 * the shipped files and which one receives written files. locate_data_folders() makes the whole
 * decision with the help of find_tree_root() and user_data_folder(). get_bundle_path() and
 * get_base_path() feed it the path of the running executable, and the models, libs and ffmpeg
 * lookups build on get_base_path(). Folders are created only by get_base_path() and what builds on
 * it, so locating them leaves the disk unchanged.
 */
#include "data_paths.h"

#include "owner_only_access.h"
#include "path_text.h"

#include <cstdlib>
#include <exception>
#include <system_error>

#include "windows_api.h"

namespace parlomi {
namespace {

constexpr const char* kAppName = "parlomi";

#ifdef _WIN32
constexpr const char* kFfmpegName = "ffmpeg.exe";
#else
constexpr const char* kFfmpegName = "ffmpeg";
#endif

// With /opt/app/assets present, a start of /opt/app/build fails the first round and returns
// /opt/app in the second. A folder that cannot be examined counts as having no assets, because
// this overload returns false instead of throwing.
std::optional<fs::path> find_tree_root(const fs::path& start) {
    std::error_code ec;
    for (fs::path dir = start; !dir.empty(); dir = dir.parent_path()) {
        if (fs::is_directory(dir / "assets", ec)) {
            return dir;
        }
        // The root is its own parent, so an absolute path never becomes empty; without this break
        // the loop would not end.
        if (dir == dir.parent_path()) {
            break;
        }
    }
    return std::nullopt;
}

fs::path user_data_folder(const EnvLookup& env) {
#ifdef _WIN32
    if (auto appdata = env("LOCALAPPDATA"); appdata && !appdata->empty()) {
        return path_from_utf8(*appdata) / "Parlomi";
    }
#endif
    if (auto xdg = env("XDG_DATA_HOME"); xdg && !xdg->empty()) {
        // A relative value is passed over, as it would make the data folder depend on the current
        // directory.
        if (const fs::path folder = path_from_utf8(*xdg); folder.is_absolute()) {
            return folder / kAppName;
        }
    }
    auto home = env("HOME");
#ifdef _WIN32
    if (!home || home->empty()) {
        home = env("USERPROFILE");
    }
#endif
    return path_from_utf8(home.value_or(".")) / ".local" / "share" / kAppName;
}

fs::path ensure_folder(const fs::path& dir) {
    fs::create_directories(dir);  // throws on failure, which is what callers expect
    return dir;
}

}  // namespace

// A variable that is set but empty comes back as an empty string, not as nullopt, hence the
// empty() tests in the callers.
std::optional<std::string> process_env(const char* name) {
#ifdef _WIN32
    // The wide environment: the narrow one holds the values in the ANSI code page.
    const wchar_t* value = _wgetenv(utf16_from_utf8(name).c_str());
    if (value == nullptr) {
        return std::nullopt;
    }
    return utf8_from_utf16(value);
#else
    const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read-only use
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
#endif
}

DataFolders locate_data_folders(const fs::path& executable, const EnvLookup& env) {
    std::error_code ec;
    const fs::path exe_dir = executable.parent_path();
    DataFolders folders;

    if (auto root = find_tree_root(exe_dir)) {
        fs::path resolved = fs::canonical(*root, ec);
        // canonical() returns an empty path on failure, so ec has to choose between the two.
        folders.bundle = ec ? fs::absolute(*root) : resolved;
        folders.base = folders.bundle;
    } else {
        // An executable /usr/bin/parlomi leads to /usr/share/parlomi.
        const fs::path shared = exe_dir.parent_path() / "share" / kAppName;
        if (fs::is_directory(shared, ec)) {
            fs::path resolved = fs::canonical(shared, ec);
            folders.bundle = ec ? shared : resolved;
            folders.base = user_data_folder(env);
            folders.installed = true;
        } else {
            // Neither a tree nor an installation: keep everything beside the executable.
            folders.bundle = exe_dir;
            folders.base = exe_dir;
        }
    }

    // Comes last so that it replaces the base folder of whichever branch ran; bundle and installed
    // keep their values. A relative value is resolved against the current directory.
    if (auto home = env("PARLOMI_HOME"); home && !home->empty()) {
        folders.base = fs::absolute(path_from_utf8(*home));
    }
    return folders;
}

fs::path executable_path() {
#ifdef _WIN32
    std::wstring buffer(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    buffer.resize(n);
    return fs::path(buffer);
#else
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) {
        exe = fs::current_path() / "parlomi";
    }
    return exe;
#endif
}

fs::path get_bundle_path() { return locate_data_folders(executable_path()).bundle; }

fs::path get_base_path() {
    const DataFolders folders = locate_data_folders(executable_path());
    if (folders.base != folders.bundle) {  // a per-user or PARLOMI_HOME folder
        std::error_code ec;
        // A folder that already exists keeps its permissions.
        if (!fs::exists(folders.base, ec)) {
            try {
                make_folder_owner_only(folders.base);  // made private from the start
            } catch (const std::exception&) {
                // the callers that write into it report the failure
            }
        }
    }
    return folders.base;
}

fs::path get_models_path() { return ensure_folder(get_base_path() / "models"); }

fs::path get_libs_path() { return ensure_folder(get_base_path() / "libs"); }

std::string get_ffmpeg_path() {
    const fs::path candidate = get_libs_path() / kFfmpegName;
    std::error_code ec;
    if (fs::exists(candidate, ec)) {
        return path_to_utf8(fs::absolute(candidate));
    }
    return "ffmpeg";
}

}  // namespace parlomi
