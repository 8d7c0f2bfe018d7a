/*
 * Gathers the input devices from the catalog or the audio library, stores the result for readers
 * and then tells the listener. refresh() runs preload() on a pool thread and folds requests that
 * arrive meanwhile into one further pass. Separate locks guard the listener, the stored lists and
 * the refresh flags, and none of them is held while the devices are being listed.
 */
#include "audio_device_cache.h"

#include "logging.h"

#include <QThreadPool>
#include <QVariantMap>

#include <exception>

namespace parlomi {

struct AudioDeviceCache::Notice {
    std::mutex mutex;
    Listener listener;

    // Checking the target and posting to it happen under one lock, so listen() or detach() cannot
    // swap the listener in between. The call is queued, so the listener's function does not run
    // under this lock.
    void tell(std::function<void()> Listener::*which) {
        std::lock_guard lock(mutex);
        if (listener.target != nullptr && listener.*which) {
            QMetaObject::invokeMethod(listener.target, listener.*which, Qt::QueuedConnection);
        }
    }
};

AudioDeviceCache::AudioDeviceCache(AudioDeviceLister lister,
                                   std::shared_ptr<platform::MicrophoneCatalog> catalog)
    : lister_(std::move(lister)),
      catalog_(std::move(catalog)),
      notice_(std::make_shared<Notice>()) {}

void AudioDeviceCache::preload() {
    auto inputs = std::make_shared<QVariantList>();
    std::vector<AudioDeviceEntry> library;
    std::vector<platform::Microphone> microphones;
    bool listed = false;
    if (catalog_) {
        // The callback holds the notice, never the cache: the catalog's thread must not be the
        // one that ends the catalog.
        std::call_once(watch_once_, [this] {
            catalog_->watch([notice = notice_] { notice->tell(&Listener::changed); });
        });
        try {
            microphones = catalog_->list();
            for (const platform::Microphone& microphone : microphones) {
                inputs->append(QVariantMap{
                    {QStringLiteral("id"), QString::fromStdString(microphone.id)},
                    {QStringLiteral("name"), QString::fromStdString(microphone.name)},
                    {QStringLiteral("default"), microphone.is_default},
                });
            }
            listed = true;
        } catch (const std::exception& e) {
            log_warning("Cannot list the microphones by name ({}); listing the audio devices.",
                        e.what());
        }
    }
    try {
        if (lister_) {
            // The library is asked even when the catalog has answered, since library_devices()
            // serves its list.
            library = lister_();
        }
        if (!listed) {
            for (const AudioDeviceEntry& device : library) {
                // Outputs are left out but ids stay library indexes: with device 0 having no
                // inputs and device 1 having two, the list holds one entry with id 1.
                if (device.max_input_channels > 0) {
                    inputs->append(
                        QVariantMap{{QStringLiteral("id"), device.index},
                                    {QStringLiteral("name"), QString::fromStdString(device.name)}});
                }
            }
            listed = true;
        }
    } catch (const std::exception& e) {
        // With the catalog's microphones in hand, a library failure does not stop publishing;
        // library_ just becomes empty.
        if (!listed) {
            log_error("Failed to preload audio devices: {}", e.what());
            return;
        }
    }
    {
        std::lock_guard lock(lists_mutex_);
        library_ = std::move(library);
        microphones_ = std::move(microphones);
    }
    // Counted now because the move on the next line empties the pointer.
    const auto found = inputs->size();
    devices_.store(std::move(inputs));
    log_info("Audio devices preloaded: {} found", found);
    notice_->tell(&Listener::published);
}

void AudioDeviceCache::refresh(const std::shared_ptr<AudioDeviceCache>& self) {
    {
        std::lock_guard lock(self->refresh_mutex_);
        if (self->refreshing_) {
            self->again_ = true;  // the running listing may have missed the latest change
            return;
        }
        self->refreshing_ = true;
    }
    QThreadPool::globalInstance()->start([self] {
        for (;;) {
            self->preload();
            std::lock_guard lock(self->refresh_mutex_);
            // Checked under the same lock that clears refreshing_, so a request either sets again_
            // in time for this check or finds refreshing_ false and starts its own run.
            if (!self->again_) {
                self->refreshing_ = false;
                return;
            }
            self->again_ = false;
        }
    });
}

std::vector<AudioDeviceEntry> AudioDeviceCache::library_devices() const {
    std::lock_guard lock(lists_mutex_);
    return library_;
}

std::vector<platform::Microphone> AudioDeviceCache::microphones() const {
    std::lock_guard lock(lists_mutex_);
    return microphones_;
}

void AudioDeviceCache::listen(Listener listener) {
    std::lock_guard lock(notice_->mutex);
    notice_->listener = std::move(listener);
}

void AudioDeviceCache::detach() {
    std::lock_guard lock(notice_->mutex);
    notice_->listener = {};
}

}  // namespace parlomi
