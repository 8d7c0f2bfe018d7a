#pragma once
// What the Vulkan drivers say each of their devices is. The engine's device list names its
// Vulkan devices but does not say which of them are processors presenting themselves as GPUs
// (software rasterisers such as llvmpipe); the driver's device type does.

#include <string>
#include <vector>

namespace parlomi {

struct VulkanDeviceKind {
    std::string name;  // the driver's device name, as the engine describes the device
    bool processor = false;
};

// Every Vulkan device of this machine; empty without a Vulkan loader or driver, or when the
// Vulkan backend is not built in.
std::vector<VulkanDeviceKind> vulkan_device_kinds();

}  // namespace parlomi
