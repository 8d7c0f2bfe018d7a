#pragma once
// Serves the latest screenshot of a screen region, so that a window can paint what lies behind
// it. Until the first screenshot it serves a 1x1 transparent image; a failed screenshot keeps
// the previous one.
//
// update_screenshot() runs on the UI thread; requestImage() may be called from an image loading
// thread, so the current image is read and replaced under one lock.

#include "screen_grabber.h"

#include <QImage>
#include <QSize>
#include <QString>

#include <mutex>

namespace parlomi {

class BackgroundProvider {
  public:
    BackgroundProvider();
    explicit BackgroundProvider(ScreenGrabber::Capture capture);

    // The id and the requested size are ignored: the current image at its own size.
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize);

    void update_screenshot(double x, double y, double width, double height);

  private:
    ScreenGrabber grabber_;
    std::mutex mutex_;
    QImage image_;
};

}  // namespace parlomi
