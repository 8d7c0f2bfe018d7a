#pragma once
// Memory figures of GPU 0 from NVIDIA's management library (NVML), loaded at run time so that
// machines without an NVIDIA driver need nothing. When the library cannot be loaded, does not
// initialise, or has no device 0, the GPU is simply unavailable.

#include <QLibrary>
#include <QString>

#include <atomic>
#include <cstdint>
#include <optional>

namespace parlomi {

struct GpuMemory {
    std::uint64_t used_bytes = 0;
    std::uint64_t total_bytes = 0;
};

class NvmlGpu {
  public:
    // Loads NVML from `library_file` (a path or a library name), or from the system's usual
    // places when it is empty, initialises it and takes the handle of device 0.
    explicit NvmlGpu(const QString& library_file = {});
    // Shuts NVML down when shutdown() has not.
    ~NvmlGpu();
    NvmlGpu(const NvmlGpu&) = delete;
    NvmlGpu& operator=(const NvmlGpu&) = delete;

    // True when NVML was initialised and device 0 found; fixed at construction.
    bool available() const { return available_; }

    // The device's memory in use (all processes) and in total; empty when unavailable, after
    // shutdown(), or when NVML reports an error.
    std::optional<GpuMemory> memory() const;

    // Ends the use of NVML. Call it only while no other thread is inside memory().
    void shutdown();

  private:
    using Device = void*;
    using InitFn = int (*)();
    using ShutdownFn = int (*)();
    using HandleByIndexFn = int (*)(unsigned int, Device*);
    struct Memory {
        unsigned long long total;
        unsigned long long free;
        unsigned long long used;
    };
    using MemoryInfoFn = int (*)(Device, Memory*);

    bool load(const QString& library_file);

    QLibrary library_;
    ShutdownFn shutdown_fn_ = nullptr;
    MemoryInfoFn memory_info_fn_ = nullptr;
    Device gpu_handle_ = nullptr;
    bool available_ = false;
    std::atomic<bool> shut_down_{false};
};

}  // namespace parlomi
