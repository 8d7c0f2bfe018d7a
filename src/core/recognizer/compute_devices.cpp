/*
 * Lists the GPUs that ggml's backends report, numbers them, and picks one for a compute_device
 * setting. list_devices() runs behind gpu_devices(), which keeps the result for the rest of the
 * process. choose_device() matches the lower-cased setting against that list, or against one the
 * caller passes, and on_gpu() or on_cpu() packs the outcome with its reason. The texts of
 * backend_name() are shown to the user and, lower-cased, are also the setting prefixes, so
 * changing one changes which settings are accepted.
 */
#include "compute_devices.h"

#include "engine_backends.h"
#include "text_utils.h"
#include "vulkan_device_kinds.h"

#include <ggml-backend.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>

namespace parlomi {

namespace {

// The backend is recognised by its registry name, ignoring case. A device with no registry or with
// another name becomes Other, which automatic() does not pick.
GpuBackend backend_of(ggml_backend_dev_t dev) {
    ggml_backend_reg_t reg = ggml_backend_dev_backend_reg(dev);
    const std::string name = reg != nullptr ? lower(ggml_backend_reg_name(reg)) : "";
    if (name == "cuda") {
        return GpuBackend::Cuda;
    }
    if (name == "vulkan") {
        return GpuBackend::Vulkan;
    }
    return GpuBackend::Other;
}

const char* backend_name(GpuBackend backend) {
    switch (backend) {
        case GpuBackend::Cuda:
            return "CUDA";
        case GpuBackend::Vulkan:
            return "Vulkan";
        default:
            return "GPU";
    }
}

std::vector<GpuDevice> list_devices() {
    // Must come before the enumeration, which sees just the backends registered by then.
    load_engine_backends();
    std::vector<GpuDevice> found;
    std::vector<VulkanDeviceKind> kinds;
    bool kinds_read = false;
    // One counter for each GpuBackend value, indexed by the enum's number; a new enumerator needs
    // a longer array.
    int per_backend[3] = {0, 0, 0};
    int engine_index = 0;
    for (size_t i = 0; i < ggml_backend_dev_count(); ++i) {
        ggml_backend_dev_t dev = ggml_backend_dev_get(i);
        const auto type = ggml_backend_dev_type(dev);
        if (type != GGML_BACKEND_DEVICE_TYPE_GPU && type != GGML_BACKEND_DEVICE_TYPE_IGPU) {
            continue;
        }
        GpuDevice d;
        d.backend = backend_of(dev);
        // Devices listed as CUDA, Vulkan, Vulkan get backend_index 0, 0, 1 and engine_index 0, 1,
        // 2. Devices skipped above advance neither counter.
        d.backend_index = per_backend[static_cast<int>(d.backend)]++;
        d.engine_index = engine_index++;
        d.name = ggml_backend_dev_name(dev);
        d.description = ggml_backend_dev_description(dev);
        d.integrated = type == GGML_BACKEND_DEVICE_TYPE_IGPU;
        d.handle = dev;
        if (d.backend == GpuBackend::Vulkan) {
            // Read at the first Vulkan device, so a machine without one does not pay for the
            // query.
            if (!kinds_read) {
                kinds = vulkan_device_kinds();
                kinds_read = true;
            }
            // The two lists are joined by name: a device with no matching entry counts as a real
            // GPU.
            d.software = std::any_of(kinds.begin(), kinds.end(), [&](const VulkanDeviceKind& k) {
                return k.processor && k.name == d.description;
            });
        }
        found.push_back(std::move(d));
    }
    return found;
}

// "cuda" -> 0, "cuda:2" -> 2 for prefix "cuda"; -1 when `value` is not of that backend.
int backend_index_in(const std::string& value, const std::string& prefix,
                     const std::string& original) {
    if (value == prefix) {
        return 0;
    }
    // The colon belongs to the match, so "cudax" returns -1 and the caller tries the next backend,
    // while "cuda:x" throws below because the backend is already settled.
    if (value.rfind(prefix + ":", 0) != 0) {
        return -1;
    }
    const std::string digits = value.substr(prefix.size() + 1);
    // At most three digits, so std::stoi cannot overflow.
    if (digits.empty() || digits.size() > 3 ||
        !std::all_of(digits.begin(), digits.end(),
                     [](unsigned char c) { return std::isdigit(c) != 0; })) {
        throw std::invalid_argument("invalid device name '" + original + "'");
    }
    return std::stoi(digits);
}

DeviceChoice on_gpu(const GpuDevice& device, std::string reason) {
    DeviceChoice choice;
    choice.use_gpu = true;
    choice.gpu_index = device.engine_index;
    choice.label = device.description.empty() ? device.name : device.description;
    choice.backend = backend_name(device.backend);
    choice.reason = std::move(reason);
    choice.handle = device.handle;
    return choice;
}

// The fields left alone keep their defaults, which describe the CPU.
DeviceChoice on_cpu(std::string reason) {
    DeviceChoice choice;
    choice.reason = std::move(reason);
    return choice;
}

DeviceChoice automatic(const std::vector<GpuDevice>& devices) {
    // Returns a pointer into `devices`, or null when nothing matches; on_gpu() copies what it
    // needs from it.
    const auto first = [&](auto&& wanted) -> const GpuDevice* {
        const auto it = std::find_if(devices.begin(), devices.end(), wanted);
        return it == devices.end() ? nullptr : &*it;
    };
    if (const GpuDevice* d =
            first([](const GpuDevice& g) { return g.backend == GpuBackend::Cuda; })) {
        return on_gpu(*d, "compute_device is auto and a CUDA device is present");
    }
    if (const GpuDevice* d = first([](const GpuDevice& g) {
            return g.backend == GpuBackend::Vulkan && !g.software && !g.integrated;
        })) {
        return on_gpu(*d, "compute_device is auto and this is the first discrete Vulkan GPU");
    }
    // The discrete GPUs were tried just above, so a match here is an integrated one.
    if (const GpuDevice* d = first(
            [](const GpuDevice& g) { return g.backend == GpuBackend::Vulkan && !g.software; })) {
        return on_gpu(*d, "compute_device is auto and this is the first integrated Vulkan GPU");
    }
    const bool only_software =
        std::any_of(devices.begin(), devices.end(), [](const GpuDevice& g) { return g.software; });
    return on_cpu(only_software ? "compute_device is auto and the only GPU devices are processors "
                                  "(software rendering), which are slower than the CPU itself"
                                : "compute_device is auto and no usable GPU was found");
}

}  // namespace

// For a CUDA or Vulkan device, choose_device() accepts this text and finds the same device again
// in the same list.
std::string GpuDevice::setting_value() const {
    return lower(backend_name(backend)) + ":" + std::to_string(backend_index);
}

std::string GpuDevice::label() const {
    return (description.empty() ? name : description) + " (" + backend_name(backend) + ")";
}

const std::vector<GpuDevice>& gpu_devices() {
    // The first call fills the list and concurrent first callers wait for it. If list_devices()
    // throws, nothing is stored and the next call tries again.
    static const std::vector<GpuDevice> devices = list_devices();
    return devices;
}

int gpu_device_count() {
    return static_cast<int>(gpu_devices().size());
}

DeviceChoice choose_device(const std::string& setting, const std::vector<GpuDevice>& devices) {
    const std::string value = lower(setting);
    if (value == "cpu") {
        return on_cpu("compute_device is cpu");
    }
    if (value == "auto") {
        return automatic(devices);
    }
    // An index of -1 moves on to the next backend. Once a backend matches, the loop body either
    // returns its device or throws, so an explicitly named GPU never falls back to the CPU.
    for (const GpuBackend backend : {GpuBackend::Cuda, GpuBackend::Vulkan}) {
        const int index = backend_index_in(value, lower(backend_name(backend)), setting);
        if (index < 0) {
            continue;
        }
        for (const GpuDevice& d : devices) {
            if (d.backend == backend && d.backend_index == index) {
                return on_gpu(d, "compute_device is " + setting);
            }
        }
        throw std::runtime_error(std::string(backend_name(backend)) + " device " +
                                 std::to_string(index) + " is not available (no usable " +
                                 backend_name(backend) + " device found)");
    }
    throw std::invalid_argument("unsupported device name '" + setting + "'");
}

DeviceChoice choose_device(const std::string& setting) {
    return choose_device(setting, gpu_devices());
}

GpuMemoryFigures gpu_memory(const GpuDevice& device) {
    GpuMemoryFigures figures;
    if (device.handle == nullptr) {
        return figures;
    }
    size_t free = 0;
    size_t total = 0;
    ggml_backend_dev_memory(device.handle, &free, &total);
    figures.total_bytes = total;
    // The values are unsigned, so a driver reporting more free than total memory would otherwise
    // give a huge figure.
    figures.used_bytes = total > free ? total - free : 0;
    return figures;
}

}  // namespace parlomi
