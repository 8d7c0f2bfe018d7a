// parlomi-launcher: provisions the runtime beside itself, mirrors the application into it and
// starts the application.
//
// Packaged mode: the executable carries the application tree and Tcl/Tk's script library (see
// payload.h); they are unpacked into a private temporary folder for the time the launcher runs.
// Tree mode: the launcher lies in an application tree (a folder holding `assets` and the
// application binary) and mirrors that folder. In tree mode with a complete runtime and application
// folder the application is started at once, with no window.
#include <tcl.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <thread>

#include "bootstrapper.h"
#include "console_log.h"
#include "payload.h"
#include "setup_window.h"
#include "tk_start.h"
#include "zip_extract.h"

namespace fs = std::filesystem;
using namespace parlomi::launcher;

namespace {

int launch(std::unique_ptr<UnpackFolder>& unpack) {
    const fs::path exe = own_executable();
    const fs::path base = exe.parent_path();
    LauncherPaths paths{base, base, true};
    if (auto payload = find_payload(exe)) {
        unpack = std::make_unique<UnpackFolder>();
        paths.source = unpack->path() / "app_source";
        paths.tree_mode = false;
        // app_source/ is the application tree, tcltk/ the window toolkit's script library.
        extract_zip(*payload, unpack->path(), {});
        use_tcl_scripts_in(unpack->path() / "tcltk");
    }
    const LauncherSettings settings = load_launcher_settings(base);

    // A refused configuration is shown by the setup flow, never passed over by a direct start.
    if (paths.tree_mode && settings.refused.empty()) {
        Bootstrapper direct(paths, settings);
        if (direct.is_runtime_ready() && fs::exists(direct.app_binary())) {
            try {
                direct.run_app();
            } catch (const std::exception& e) {
                show_message_box("Parlomi Error", std::string("Failed to launch app: ") + e.what());
            }
            return 0;
        }
    }

    const fs::path icon = paths.source / "assets" / "icon.png";
    // Never destroyed: the worker may still post to it when the loop ends, and the process
    // ends right after.
    auto* window = new SetupWindow(icon);
    auto* bootstrapper = new Bootstrapper(paths, settings, window);
    // The worker does not keep the launcher alive: when the window's loop ends, it ends.
    std::thread([bootstrapper] { bootstrapper->setup_and_run(); }).detach();
    window->run();
    return 0;
}

}  // namespace

int main(int /*argc*/, char** argv) {
    Tcl_FindExecutable(argv[0]);
    std::unique_ptr<UnpackFolder> unpack;
    try {
        launch(unpack);
    } catch (const std::exception& e) {
        show_message_box("Fatal Error", std::string("Bootstrapper crashed: ") + e.what());
    }
    unpack.reset();  // the unpacked tree goes with the launcher
    std::cout.flush();
    // The worker may still be busy (the window was closed mid-way): end without waiting for it.
    std::_Exit(0);
}
