/*
 * Takes the first Vulkan device in gpu_devices() that is not software and converts its figures to
 * GpuMemory; later devices are not queried.
 */
#include "vulkan_gpu_memory.h"

#include "compute_devices.h"

namespace parlomi {

std::optional<GpuMemory> vulkan_gpu_memory() {
    for (const GpuDevice& device : gpu_devices()) {
        if (device.backend == GpuBackend::Vulkan && !device.software) {
            const GpuMemoryFigures figures = gpu_memory(device);
            return GpuMemory{figures.used_bytes, figures.total_bytes};
        }
    }
    return std::nullopt;
}

}  // namespace parlomi
