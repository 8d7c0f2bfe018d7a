/*
 * Carries out two command-line options that take the place of a normal start and end in an exit
 * code. The probe tries Qt, then the speech engine, then the packages of a manifest if there is
 * one, and stops at the first failure. The install option passes its manifest on to
 * install_packages(). An empty result tells the caller that neither option was given.
 */
#include "runtime_commands.h"

#include <ggml-backend.h>

#include <QApplication>
#include <QWidget>

#include <cstring>
#include <iostream>
#include <string>

#include "compute_devices.h"
#include "data_paths.h"
#include "package_install.h"
#include "package_manifest.h"

namespace parlomi {
namespace {

bool qt_loads(int argc, char** argv, std::string& why) {
    // With no display named, the offscreen plugin lets QApplication start without a screen. The
    // variable has to be set before QApplication is built, and a platform chosen by the user is
    // kept.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);  // loads the platform plugin, or aborts the probe
    // A widget of the screens' kind, built and laid out (its style and fonts load with it).
    QWidget probe;
    probe.ensurePolished();
    if (probe.style() == nullptr) {
        why = "Qt Widgets has no style";
        return false;
    }
    return true;
}

bool engine_loads(std::string& why) {
    // Comes before the CPU query, which would find nothing while backend modules are still
    // unloaded. The count itself is not needed.
    gpu_device_count();  // loads the engine's backend modules where they are modules
    if (ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU) == nullptr) {
        why = "the speech engine has no CPU backend";
        return false;
    }
    return true;
}

int probe(int argc, char** argv) {
    std::string why;
    // The engine is not tried once Qt has failed, so `why` keeps the reason of the first failure.
    bool ok = qt_loads(argc, argv, why) && engine_loads(why);
    if (ok) {
        const auto manifest = get_bundle_path() / "packages.txt";
        std::error_code ec;
        // A missing manifest is no failure: the probe then passes on Qt and the engine alone.
        if (std::filesystem::exists(manifest, ec)) {
            try {
                ok = packages_load(manifest, runtime_library_folder(), why);
            } catch (const std::exception& e) {
                why = e.what();
                ok = false;
            }
        }
    }
    if (!ok) {
        std::cerr << "Probe failed: " << why << std::endl;
        return 1;
    }
    std::cout << "Probe passed." << std::endl;
    return 0;
}

}  // namespace

std::optional<int> run_runtime_command(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--probe") == 0) {
        return probe(argc, argv);
    }
    if (argc >= 2 && std::strcmp(argv[1], "--install-packages") == 0) {
        // Exactly three arguments are wanted: program, option, manifest. Wrong usage gives 2, an
        // exception during the install gives 1.
        if (argc != 3) {
            std::cerr << "usage: parlomi --install-packages <manifest>" << std::endl;
            return 2;
        }
        try {
            return install_packages(argv[2], package_index_url(), runtime_library_folder(),
                                    std::cout);
        } catch (const std::exception& e) {
            std::cout << "ERROR: " << e.what() << std::endl;
            return 1;
        }
    }
    return std::nullopt;
}

}  // namespace parlomi
