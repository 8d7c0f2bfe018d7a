#include "compute_settings.h"

#include <ggml-backend.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace parlomi {

namespace {

void load_backends_once() {
#ifdef PARLOMI_ENGINE_BACKEND_DL
    static std::once_flag once;
    std::call_once(once, [] {
        // Started by the launcher, the modules lie in the runtime's library folder, next to
        // the optional packages it installed there.
        const char* runtime = std::getenv("PARLOMI_RUNTIME");
        if (runtime != nullptr && *runtime != '\0') {
            ggml_backend_load_all_from_path((std::string(runtime) + "/lib").c_str());
        } else {
            ggml_backend_load_all();
        }
    });
#endif
}

std::vector<ggml_backend_dev_t> gpu_devices() {
    load_backends_once();
    std::vector<ggml_backend_dev_t> gpus;
    for (size_t i = 0; i < ggml_backend_dev_count(); ++i) {
        ggml_backend_dev_t dev = ggml_backend_dev_get(i);
        const auto type = ggml_backend_dev_type(dev);
        if (type == GGML_BACKEND_DEVICE_TYPE_GPU || type == GGML_BACKEND_DEVICE_TYPE_IGPU) {
            gpus.push_back(dev);
        }
    }
    return gpus;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

}  // namespace

EngineWeightType weight_type_for(const std::string& compute_type, ct2::DType file_weights) {
    const std::string t = lower(compute_type);
    if (t == "int8" || t.rfind("int8_", 0) == 0) {
        if (t == "int8" || t == "int8_float16" || t == "int8_float32" || t == "int8_bfloat16") {
            return EngineWeightType::Q8_0;
        }
    } else if (t == "float16") {
        return EngineWeightType::F16;
    } else if (t == "float32") {
        return EngineWeightType::F16;  // see the note in compute_settings.h
    } else if (t == "bfloat16") {
        return EngineWeightType::BF16;
    } else if (t == "default" || t == "auto") {
        switch (file_weights) {
            case ct2::DType::Float16:
                return EngineWeightType::F16;
            case ct2::DType::BFloat16:
                return EngineWeightType::BF16;
            case ct2::DType::Int8:
                return EngineWeightType::Q8_0;
            default:
                return EngineWeightType::F16;
        }
    }
    throw std::invalid_argument("unsupported compute type '" + compute_type + "'");
}

int gpu_device_count() {
    return static_cast<int>(gpu_devices().size());
}

DeviceChoice choose_device(const std::string& device) {
    const std::string d = lower(device);
    DeviceChoice choice;
    choice.label = "cpu";
    if (d == "cpu") {
        return choice;
    }
    const auto gpus = gpu_devices();
    if (d == "auto") {
        if (!gpus.empty()) {
            choice.use_gpu = true;
            choice.label = ggml_backend_dev_name(gpus[0]);
        }
        return choice;
    }
    if (d == "cuda" || d.rfind("cuda:", 0) == 0) {
        int index = 0;
        if (d.size() > 5) {
            const std::string digits = d.substr(5);
            if (digits.empty() || digits.size() > 3 ||
                !std::all_of(digits.begin(), digits.end(), ::isdigit)) {
                throw std::invalid_argument("invalid device name '" + device + "'");
            }
            index = std::stoi(digits);
        }
        if (index >= static_cast<int>(gpus.size())) {
            throw std::runtime_error("CUDA device " + std::to_string(index) +
                                     " is not available (no usable GPU device found)");
        }
        choice.use_gpu = true;
        choice.gpu_index = index;
        choice.label = ggml_backend_dev_name(gpus[index]);
        return choice;
    }
    throw std::invalid_argument("unsupported device name '" + device + "'");
}

}  // namespace parlomi
