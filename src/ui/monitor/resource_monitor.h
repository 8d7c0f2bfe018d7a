#pragma once
// Runs a StatsWorker and hands its figures to a receiver on the receiver's thread. The
// application shell owns one and points it at the UI bridge.
//
// UI thread only. shut_down() (or destruction) stops the sampling thread without waiting for
// it: a thread caught in the middle of a sample deletes its worker once it finishes.

#include "stats_worker.h"

#include <QObject>

#include <functional>
#include <memory>

namespace parlomi {

class ResourceMonitor {
  public:
    using Receiver = std::function<void(double cpu, double ram_mb, double vram_mb, double vram_p)>;

    // Starts `worker` (not started yet); each sample reaches `receiver` queued to `context`'s
    // thread, and never once shut_down() has begun.
    ResourceMonitor(std::unique_ptr<StatsWorker> worker, QObject* context, Receiver receiver);
    ~ResourceMonitor();

    ResourceMonitor(const ResourceMonitor&) = delete;
    ResourceMonitor& operator=(const ResourceMonitor&) = delete;

    // The worker; null after shut_down() when its thread outlived the wait.
    StatsWorker* worker() const { return worker_.get(); }

    // Idempotent.
    void shut_down();

  private:
    std::unique_ptr<StatsWorker> worker_;
    std::shared_ptr<bool> open_ = std::make_shared<bool>(true);
};

}  // namespace parlomi
