#include "llama_runtime.h"

#include <llama.h>

#include <algorithm>
#include <mutex>

namespace parlomi {

namespace {

constexpr std::size_t kMaxCollectedErrors = 4096;

thread_local std::string t_errors;

// Keeps the library quiet: only its error lines are kept, for the failure messages.
void on_library_log(ggml_log_level level, const char* text, void*) {
    if (level == GGML_LOG_LEVEL_ERROR && text != nullptr && t_errors.size() < kMaxCollectedErrors) {
        t_errors += text;
    }
}

}  // namespace

bool llama_runtime_available() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Also routes ggml's own output (llama_log_set forwards to ggml_log_set).
        llama_log_set(on_library_log, nullptr);
        llama_backend_init();
    });
    return ggml_backend_dev_count() > 0;
}

std::string take_llama_errors() {
    std::string joined;
    std::size_t start = 0;
    while (start < t_errors.size()) {
        std::size_t end = t_errors.find('\n', start);
        if (end == std::string::npos) {
            end = t_errors.size();
        }
        std::string line = t_errors.substr(start, end - start);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) {
            line.pop_back();
        }
        if (!line.empty()) {
            joined += joined.empty() ? "" : "; ";
            joined += line;
        }
        start = end + 1;
    }
    t_errors.clear();
    return joined;
}

int gpu_layers_for(const std::vector<ComputeDeviceType>& device_types) {
    const bool has_gpu = std::any_of(device_types.begin(), device_types.end(), [](auto type) {
        return type == GGML_BACKEND_DEVICE_TYPE_GPU || type == GGML_BACKEND_DEVICE_TYPE_IGPU;
    });
    return has_gpu ? -1 : 0;
}

std::vector<ComputeDeviceType> compute_device_types() {
    std::vector<ComputeDeviceType> types;
    const std::size_t count = ggml_backend_dev_count();
    for (std::size_t i = 0; i < count; ++i) {
        if (ggml_backend_dev_t dev = ggml_backend_dev_get(i)) {
            types.push_back(ggml_backend_dev_type(dev));
        }
    }
    return types;
}

}  // namespace parlomi
