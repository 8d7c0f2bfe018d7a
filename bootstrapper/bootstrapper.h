#pragma once
// The launcher's logic: the runtime folder beside the launcher, its provisioning, the refresh of
// the application folder, the package probe and installation, and the start of the application.
//
//   <launcher folder>/runtime/            the runtime folder
//   <launcher folder>/runtime/lib/        the runtime: shared libraries and engine modules
//   <launcher folder>/runtime/lib/.complete   written once an extraction has completed
//   <launcher folder>/runtime/app/        the application folder (mirror of the source tree)
//   <launcher folder>/runtime/runtime.zip the downloaded archive; deleted after extraction
#include <filesystem>
#include <string>

#include "child_process.h"
#include "launcher_settings.h"
#include "progress_reporter.h"

namespace parlomi::launcher {

#ifdef _WIN32
inline constexpr const char* kAppBinaryName = "parlomi.exe";
#else
inline constexpr const char* kAppBinaryName = "parlomi";
#endif
inline constexpr const char* kManifestName = "packages.txt";

struct LauncherPaths {
    std::filesystem::path base;    // the launcher folder
    std::filesystem::path source;  // the application tree to mirror
    bool tree_mode = false;        // the source tree is the launcher folder itself
};

class Bootstrapper {
  public:
    Bootstrapper(LauncherPaths paths, LauncherSettings settings, ProgressReporter* ui = nullptr);

    // The setup flow; every failure is handled inside.
    void setup_and_run();
    // Starts the application detached; false (after the "Parlomi Error" box) when it cannot.
    bool run_app();

    bool is_runtime_ready() const;
    // Downloads, checks and extracts the runtime; throws on failure.
    void download_runtime();
    // Fetches `url` to `dest_path` with progress; throws on failure.
    void download_file(const std::string& url, const std::filesystem::path& dest_path,
                       const std::string& desc = "Downloading");
    // Never throws: false when the walk stopped on an error.
    bool refresh_app_source();
    bool check_dependencies();
    // Throws "Package install failed (Exit code N):\n<last 15 lines>" on a failure.
    void install_packages();

    // The environment of the application and of its install and probe runs.
    Environment app_environment() const;

    const std::filesystem::path& runtime_path() const { return runtime_path_; }
    const std::filesystem::path& lib_path() const { return lib_path_; }
    const std::filesystem::path& app_path() const { return app_path_; }
    std::filesystem::path app_binary() const { return app_path_ / kAppBinaryName; }

  private:
    void set_status(const std::string& text);
    void set_detail(const std::string& text);
    void set_progress(int value);
    Command app_command(std::vector<std::string> arguments,
                        const std::filesystem::path& working_folder) const;

    LauncherPaths paths_;
    LauncherSettings settings_;
    ProgressReporter* ui_;
    std::filesystem::path runtime_path_;
    std::filesystem::path lib_path_;
    std::filesystem::path app_path_;
};

// The last `count` of `lines`, joined by line breaks.
std::string last_lines(const std::vector<std::string>& lines, std::size_t count);

}  // namespace parlomi::launcher
