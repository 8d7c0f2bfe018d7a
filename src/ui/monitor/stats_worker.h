#pragma once
// The resource monitor: a thread that samples what the application costs about once a second
// and reports four figures through stats_ready, each rounded to one decimal:
//   processor share  percent of all logical processors since the previous sample
//   memory           resident memory in MiB
//   GPU memory       memory in use on the GPU (whole device) in MiB: NVIDIA's GPU 0 through
//                    NVML, else the first Vulkan GPU as its driver reports it; 0 without either
//   GPU share        that memory ÷ the device's total × 100; 0 without a GPU or total
// The thread runs no event loop; stats_ready reaches receivers on other threads queued.

#include "cpu_share_meter.h"
#include "nvml_gpu.h"
#include "process_stats.h"

#include <QThread>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <memory>

namespace parlomi {

class StatsWorker : public QThread {
    Q_OBJECT

  public:
    // Samples this process and GPU 0 through the system's NVML.
    StatsWorker();
    // GPU memory when NVML has none; empty without a GPU.
    using GpuMemoryReader = std::function<std::optional<GpuMemory>()>;
    // Samples through the given sources (tests pass their own).
    StatsWorker(std::unique_ptr<platform::ProcessStats> process, std::unique_ptr<NvmlGpu> gpu,
                GpuMemoryReader other_gpu = {});
    // Stops the loop and waits for the thread, however long that takes.
    ~StatsWorker() override;

    // Ends the sampling loop and waits up to 2000 ms for the thread to finish; returns then in
    // any case. NVML is shut down once the thread has finished.
    void stop();

    bool nvml_available() const { return gpu_->available(); }

  signals:
    void stats_ready(double cpu, double ram_mb, double vram_mb, double vram_p);

  protected:
    void run() override;

  private:
    void sample_and_report();
    void pause();

    std::atomic<bool> running_{true};
    std::mutex pause_mutex_;
    std::condition_variable stop_requested_;
    std::unique_ptr<platform::ProcessStats> process_;
    std::unique_ptr<NvmlGpu> gpu_;
    GpuMemoryReader other_gpu_;
    CpuShareMeter cpu_meter_;
};

}  // namespace parlomi
