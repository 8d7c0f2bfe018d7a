// parlomi-info: prints where Parlomi keeps its files, the GPUs the engines can use and the
// current settings.

#include "compute_devices.h"
#include "config_manager.h"
#include "data_paths.h"
#include "engine_backends.h"
#include "hotkey_label.h"
#include "languages.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>

// Failures end in one of two places: a device that cannot be chosen is reported on its own line
// and the listing goes on, while an exception from anywhere else ends the program with status 1.
int main(int argc, char** argv) {
    // Looked for as the first argument alone, and answered before the settings are opened, so
    // asking for help does not create settings.json.
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::cout << "Usage: parlomi-info\n"
                     "Prints Parlomi's data folders and the settings in settings.json\n"
                     "(created with the defaults when missing).\n";
        return 0;
    }
    try {
        auto& config = parlomi::ConfigManager::instance();
        // A hotkey or language that is not stored as a string is passed on as an empty string,
        // because get<std::string>() would throw on another JSON type and cut the listing short.
        std::cout << "bundle folder:  " << parlomi::get_bundle_path().string() << "\n"
                  << "base folder:    " << parlomi::get_base_path().string() << "\n"
                  << "models folder:  " << parlomi::get_models_path().string() << "\n"
                  << "ffmpeg:         " << parlomi::get_ffmpeg_path() << "\n"
                  << "settings file:  " << config.config_file().string() << "\n"
                  << "record hotkey:  "
                  << parlomi::format_hotkey(config.get("hotkey").is_string()
                                                ? config.get("hotkey").get<std::string>()
                                                : std::string())
                  << "\n"
                  << "language:       "
                  << parlomi::get_name_by_code(config.get("language").is_string()
                                                   ? config.get("language").get<std::string>()
                                                   : std::string())
                  << "\n";
        for (const parlomi::GpuDevice& gpu : parlomi::gpu_devices()) {
            // Pads the heading to the 16 columns the fixed labels take, and keeps at least one
            // space when it is longer: 10 characters grow to 16, 16 grow to 17.
            std::string heading = "GPU " + gpu.setting_value() + ":";
            heading.resize(std::max<size_t>(heading.size() + 1, 16), ' ');
            std::cout << heading << gpu.label() << (gpu.software ? ", software" : "") << "\n";
        }
        const std::string device = config.get("compute_device").is_string()
                                       ? config.get("compute_device").get<std::string>()
                                       : std::string("auto");
        // Has its own handler so that the CPU code line and the settings below are still printed
        // when the choice throws.
        try {
            const parlomi::DeviceChoice choice = parlomi::choose_device(device);
            std::cout << "models run on:  "
                      << (choice.use_gpu ? choice.backend + " " + choice.label : std::string("CPU"))
                      << " (" << choice.reason << ")\n";
        } catch (const std::exception& e) {
            std::cout << "models run on:  CPU (" << e.what() << ")\n";
        }
        std::cout << "CPU code:       " << parlomi::cpu_code_description() << "\n";
        std::cout << "\n" << parlomi::serialize_settings(config.data()) << "\n";
    } catch (const std::exception& e) {
        // Lines printed before the exception stay on standard output; the message goes to standard
        // error.
        std::cerr << "parlomi-info: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
