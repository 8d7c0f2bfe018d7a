#pragma once
// The GPUs the engines (speech and language model) can run on, and the choice that a
// compute_device setting makes among them.
//
// Setting values: "auto" -> the first usable GPU: a CUDA device when the CUDA backend is built
// in, else a Vulkan discrete GPU, else a Vulkan integrated GPU, else the CPU; a Vulkan device
// that is really a processor (a software rasteriser such as llvmpipe) is never picked by
// "auto". "cpu" -> the CPU. "cuda" / "cuda:N" -> the Nth CUDA device, "vulkan" / "vulkan:N" ->
// the Nth Vulkan device (any kind, software ones included); when there is no such device the
// choice fails with "<Backend> device N is not available (...)". Other names throw
// std::invalid_argument naming the value.

#include <cstddef>
#include <string>
#include <vector>

struct ggml_backend_device;

namespace parlomi {

enum class GpuBackend { Cuda, Vulkan, Other };

struct GpuDevice {
    GpuBackend backend = GpuBackend::Other;
    int backend_index = 0;  // N of "cuda:N" / "vulkan:N"
    int engine_index = 0;   // among all the engines' GPU devices, in the order they count them
    std::string name;         // the engine's name for it, e.g. "Vulkan0"
    std::string description;  // the driver's name for it, e.g. "AMD Radeon 780M (RADV GFX1103_R1)"
    bool integrated = false;  // shares the system's memory
    bool software = false;    // a processor presenting itself as a GPU
    ggml_backend_device* handle = nullptr;

    // The compute_device value that names this device: "cuda:0", "vulkan:1".
    std::string setting_value() const;
    // What a screen shows: "AMD Radeon 780M (Vulkan)".
    std::string label() const;
};

// The GPU devices of every backend built in, in the engines' order (CUDA before Vulkan).
// Computed once per process: the engines' device list does not change while it runs.
const std::vector<GpuDevice>& gpu_devices();

struct DeviceChoice {
    bool use_gpu = false;
    int gpu_index = 0;        // the engine index of the chosen GPU
    std::string label = "cpu";  // "cpu" or the GPU's description
    std::string backend = "CPU";  // "CPU", "CUDA" or "Vulkan"
    std::string reason;         // why this device, for the log
    ggml_backend_device* handle = nullptr;  // the chosen GPU; null for the CPU
};

// The choice for a compute_device value among `devices` (see the top of this file).
DeviceChoice choose_device(const std::string& setting, const std::vector<GpuDevice>& devices);
// The same among this machine's devices.
DeviceChoice choose_device(const std::string& setting);

// Number of GPU devices that the engine's backends offer.
int gpu_device_count();

// Memory of a GPU device in bytes as its driver reports it: total, and what is in use on the
// whole device (total less what is still free to this process).
struct GpuMemoryFigures {
    std::size_t used_bytes = 0;
    std::size_t total_bytes = 0;
};
GpuMemoryFigures gpu_memory(const GpuDevice& device);

}  // namespace parlomi
