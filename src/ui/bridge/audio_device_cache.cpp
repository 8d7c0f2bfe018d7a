#include "audio_device_cache.h"

#include "logging.h"

#include <QVariantMap>

#include <exception>

namespace parlomi {

void AudioDeviceCache::preload() {
    try {
        auto inputs = std::make_shared<QVariantList>();
        for (const AudioDeviceEntry& device : lister_()) {
            if (device.max_input_channels > 0) {
                inputs->append(
                    QVariantMap{{QStringLiteral("id"), device.index},
                                {QStringLiteral("name"), QString::fromStdString(device.name)}});
            }
        }
        const auto found = inputs->size();
        devices_.store(std::move(inputs));
        log_info("Audio devices preloaded: {} found", found);
    } catch (const std::exception& e) {
        log_error("Failed to preload audio devices: {}", e.what());
    }
}

}  // namespace parlomi
