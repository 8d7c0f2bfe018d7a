#pragma once
// What the UI bridge uses from the rest of the application. The application takes
// default_bridge_services(); tests hand in their own store, device list and model checks.

#include "audio_device_cache.h"
#include "config_manager.h"
#include "settings_schema.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace parlomi {

struct BridgeServices {
    // The settings store; the process's store when null.
    ConfigManager* settings = nullptr;
    // The audio library's device list (may block for seconds; throws on failure).
    AudioDeviceLister list_audio_devices;
    // The microphones by their own names; without one the screens list the audio library's
    // devices.
    std::shared_ptr<platform::MicrophoneCatalog> microphones;
    // Whether a Whisper model size is downloaded (may throw).
    std::function<bool(const std::string& size)> whisper_model_present;
    // The models folder (may throw).
    std::function<std::filesystem::path()> models_folder;
    // The folder of the log files (may throw); none: there is no log folder to show.
    std::function<std::filesystem::path()> logs_folder;
    // The GPUs the engines can run on, as compute_device values with the names a screen shows.
    std::function<std::vector<SettingChoice>()> gpu_choices;
};

// PortAudio's device list, the system's microphone catalog (PortAudio's names where the
// system has none), and the models folder of the data folders with its presence rule.
BridgeServices default_bridge_services();

}  // namespace parlomi
