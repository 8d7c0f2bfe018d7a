/*
 * Keeps one current image that is replaced by new screenshots and handed out on request. The grab
 * runs before the lock is taken, so a slow capture does not hold up readers; the lock covers just
 * the swap or the copy of the image.
 */
#include "background_provider.h"

#include "logging.h"

#include <exception>

namespace parlomi {
namespace {

QImage transparent_pixel() {
    QImage image(1, 1, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    return image;
}

}  // namespace

BackgroundProvider::BackgroundProvider() : image_(transparent_pixel()) {}

BackgroundProvider::BackgroundProvider(ScreenGrabber::Capture capture)
    : grabber_(std::move(capture)), image_(transparent_pixel()) {}

QImage BackgroundProvider::requestImage(const QString& /*id*/, QSize* size,
                                        const QSize& /*requestedSize*/) {
    QImage image;
    {
        std::lock_guard lock(mutex_);
        // QImage shares its pixels between copies, so this is cheap, and the copy stays intact
        // when image_ is replaced.
        image = image_;
    }
    if (image.isNull()) {
        log_warning("BackgroundProvider: Image is null!");
    }
    if (size != nullptr) {
        *size = image.size();
    }
    return image;
}

void BackgroundProvider::update_screenshot(double x, double y, double width, double height) {
    try {
        // A throw here skips the assignment below, which is how the previous image survives.
        QImage shot = grabber_.grab(x, y, width, height);
        std::lock_guard lock(mutex_);
        image_ = std::move(shot);
    } catch (const std::exception& e) {
        log_error("Screen grab failed: {}", e.what());
    }
}

}  // namespace parlomi
