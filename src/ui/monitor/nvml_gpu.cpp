#include "nvml_gpu.h"

#include <QStringList>

namespace parlomi {
namespace {

constexpr int kNvmlSuccess = 0;

QStringList system_library_candidates() {
#ifdef _WIN32
    // Current drivers install nvml.dll into System32; older ones only beside nvidia-smi.
    QStringList candidates{QStringLiteral("nvml")};
    const QByteArray program_files = qgetenv("ProgramW6432");
    if (!program_files.isEmpty()) {
        candidates << QString::fromLocal8Bit(program_files) +
                          QStringLiteral("/NVIDIA Corporation/NVSMI/nvml.dll");
    }
    return candidates;
#else
    // The driver package provides the versioned name; the unversioned one comes only with
    // development files.
    return {QStringLiteral("libnvidia-ml.so.1"), QStringLiteral("libnvidia-ml.so")};
#endif
}

}  // namespace

NvmlGpu::NvmlGpu(const QString& library_file) {
    const QStringList candidates =
        library_file.isEmpty() ? system_library_candidates() : QStringList{library_file};
    for (const QString& candidate : candidates) {
        if (load(candidate)) {
            break;
        }
    }
    if (!library_.isLoaded()) {
        return;
    }
    // nvml.h maps nvmlInit and nvmlDeviceGetHandleByIndex to these _v2 symbols; the plain
    // names are legacy entry points.
    const auto init = reinterpret_cast<InitFn>(library_.resolve("nvmlInit_v2"));
    const auto handle_by_index =
        reinterpret_cast<HandleByIndexFn>(library_.resolve("nvmlDeviceGetHandleByIndex_v2"));
    shutdown_fn_ = reinterpret_cast<ShutdownFn>(library_.resolve("nvmlShutdown"));
    memory_info_fn_ = reinterpret_cast<MemoryInfoFn>(library_.resolve("nvmlDeviceGetMemoryInfo"));
    if (init == nullptr || handle_by_index == nullptr || shutdown_fn_ == nullptr ||
        memory_info_fn_ == nullptr) {
        return;
    }
    if (init() != kNvmlSuccess) {
        return;
    }
    Device device = nullptr;
    if (handle_by_index(0, &device) != kNvmlSuccess || device == nullptr) {
        shutdown_fn_();
        return;
    }
    gpu_handle_ = device;
    available_ = true;
}

NvmlGpu::~NvmlGpu() {
    shutdown();
}

bool NvmlGpu::load(const QString& library_file) {
    library_.setFileName(library_file);
    return library_.load();
}

std::optional<GpuMemory> NvmlGpu::memory() const {
    if (!available_ || shut_down_.load()) {
        return std::nullopt;
    }
    Memory memory{};
    if (memory_info_fn_(gpu_handle_, &memory) != kNvmlSuccess) {
        return std::nullopt;
    }
    return GpuMemory{memory.used, memory.total};
}

void NvmlGpu::shutdown() {
    if (!available_ || shut_down_.exchange(true)) {
        return;
    }
    shutdown_fn_();  // its result does not matter: NVML is not used again either way
}

}  // namespace parlomi
