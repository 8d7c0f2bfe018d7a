#pragma once
// GPU memory of the first Vulkan GPU (not a software device) as its driver reports it (the
// memory-budget extension where the driver has it), for machines without NVIDIA's NVML.

#include "nvml_gpu.h"

#include <optional>

namespace parlomi {

// Empty without such a GPU.
std::optional<GpuMemory> vulkan_gpu_memory();

}  // namespace parlomi
