#include "stats_worker.h"

#include "vulkan_gpu_memory.h"

#include <chrono>
#include <exception>

namespace parlomi {
namespace {

constexpr double kBytesPerMiB = 1048576.0;
constexpr std::chrono::milliseconds kPause{1000};
constexpr int kStopWaitMs = 2000;

}  // namespace

StatsWorker::StatsWorker()
    : StatsWorker(platform::make_process_stats(), std::make_unique<NvmlGpu>(),
                  vulkan_gpu_memory) {}

StatsWorker::StatsWorker(std::unique_ptr<platform::ProcessStats> process,
                         std::unique_ptr<NvmlGpu> gpu, GpuMemoryReader other_gpu)
    : process_(std::move(process)),
      gpu_(std::move(gpu)),
      other_gpu_(std::move(other_gpu)),
      cpu_meter_(process_->logical_processors()) {
    // The first sample measures the processor share from this moment on.
    try {
        cpu_meter_.add_reading(process_->cpu_time(), CpuShareMeter::Clock::now());
    } catch (const std::exception&) {
        // The first sample then only sets the starting point.
    }
}

StatsWorker::~StatsWorker() {
    {
        std::lock_guard lock(pause_mutex_);
        running_ = false;
    }
    stop_requested_.notify_all();
    wait();
}

void StatsWorker::run() {
    while (running_) {
        sample_and_report();
        pause();
    }
}

void StatsWorker::sample_and_report() {
    try {
        const auto share =
            cpu_meter_.add_reading(process_->cpu_time(), CpuShareMeter::Clock::now());
        const double ram_mb = static_cast<double>(process_->resident_bytes()) / kBytesPerMiB;
        double vram_mb = 0.0;
        double vram_percent = 0.0;
        std::optional<GpuMemory> memory = gpu_->memory();
        if (!memory && other_gpu_) {
            memory = other_gpu_();
        }
        if (memory) {
            vram_mb = static_cast<double>(memory->used_bytes) / kBytesPerMiB;
            if (memory->total_bytes > 0) {
                vram_percent = static_cast<double>(memory->used_bytes) /
                               static_cast<double>(memory->total_bytes) * 100.0;
            }
        }
        if (!share) {
            return;  // no earlier processor reading to measure from
        }
        emit stats_ready(round_to_tenth(*share), round_to_tenth(ram_mb), round_to_tenth(vram_mb),
                         round_to_tenth(vram_percent));
    } catch (const std::exception&) {
        // This sample is lost; the next one is tried after the pause.
    }
}

void StatsWorker::pause() {
    // One wake-up a second; stop() ends the wait at once.
    std::unique_lock lock(pause_mutex_);
    stop_requested_.wait_for(lock, kPause, [this] { return !running_; });
}

void StatsWorker::stop() {
    {
        std::lock_guard lock(pause_mutex_);
        running_ = false;
    }
    stop_requested_.notify_all();
    quit();
    if (wait(QDeadlineTimer(kStopWaitMs))) {
        gpu_->shutdown();
    }
}

}  // namespace parlomi
