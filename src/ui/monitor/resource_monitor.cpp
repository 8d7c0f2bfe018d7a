#include "resource_monitor.h"

namespace parlomi {

ResourceMonitor::ResourceMonitor(std::unique_ptr<StatsWorker> worker, QObject* context,
                                 Receiver receiver)
    : worker_(std::move(worker)) {
    if (!worker_) {
        return;
    }
    QObject::connect(
        worker_.get(), &StatsWorker::stats_ready, context,
        [open = open_, receiver = std::move(receiver)](double cpu, double ram, double vram,
                                                       double vram_p) {
            // Deliveries queued before the shutdown are dropped too.
            if (*open) {
                receiver(cpu, ram, vram, vram_p);
            }
        },
        Qt::QueuedConnection);
    worker_->start();
}

ResourceMonitor::~ResourceMonitor() {
    shut_down();
}

void ResourceMonitor::shut_down() {
    if (!*open_) {
        return;
    }
    *open_ = false;
    if (!worker_) {
        return;
    }
    worker_->stop();
    if (worker_->wait(0)) {
        worker_.reset();
        return;
    }
    // The sampling thread outlived the wait: the worker may only be deleted once the thread
    // has finished, so it deletes itself then.
    StatsWorker* worker = worker_.release();
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    if (worker->wait(0)) {
        delete worker;  // finished meanwhile; a deleteLater posted for it is dropped with it
    }
}

}  // namespace parlomi
