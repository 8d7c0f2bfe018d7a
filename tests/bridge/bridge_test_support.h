#pragma once
// Shared pieces of the bridge tests: a bridge wired to a settings store, models folder and
// device list of the test's own, and a capture of standard output.

#include "stats_worker.h"
#include "temp_folder.h"
#include "ui_bridge.h"
#include "event_wait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace parlomi::test {

// A monitor that reads this process but finds no NVML, whatever the machine has.
inline std::unique_ptr<StatsWorker> monitor_without_gpu() {
    return std::make_unique<StatsWorker>(
        platform::make_process_stats(),
        std::make_unique<NvmlGpu>(QStringLiteral("libparlomi-no-such-nvml.so.1")));
}

// Settings, models folder and device list of one test.
struct BridgeWorld {
    TempFolder folder;
    std::unique_ptr<ConfigManager> store = std::make_unique<ConfigManager>(folder.path());
    std::vector<AudioDeviceEntry> devices;
    std::function<bool(const std::string&)> model_present = [](const std::string&) {
        return false;
    };

    std::vector<SettingChoice> gpus;

    std::filesystem::path models() const { return folder.path() / "models"; }

    BridgeServices services() {
        BridgeServices s;
        s.settings = store.get();
        s.list_audio_devices = [this] { return devices; };
        s.whisper_model_present = [this](const std::string& size) { return model_present(size); };
        s.models_folder = [this] { return models(); };
        s.gpu_choices = [this] { return gpus; };
        return s;
    }
};

// Standard output written while it lives, split into lines.
class StdoutCapture {
  public:
    StdoutCapture() { ::testing::internal::CaptureStdout(); }
    ~StdoutCapture() {
        if (!taken_) {
            ::testing::internal::GetCapturedStdout();
        }
    }
    std::vector<std::string> lines() {
        taken_ = true;
        std::istringstream text(::testing::internal::GetCapturedStdout());
        std::vector<std::string> result;
        for (std::string line; std::getline(text, line);) {
            result.push_back(line);
        }
        return result;
    }

  private:
    bool taken_ = false;
};

}  // namespace parlomi::test
