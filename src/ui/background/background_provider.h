#pragma once
// Serves the latest screenshot of a screen region to the declarative screens, so that a screen
// can paint what lies behind it. Until the first screenshot it serves a 1x1 transparent image;
// a failed screenshot keeps the previous one.
//
// update_screenshot() runs on the UI thread; the engine may call requestImage() on its image
// loading thread, so the current image is read and replaced under one lock.

#include "screen_grabber.h"

#include <QImage>
#include <QQuickImageProvider>

#include <mutex>

namespace parlomi {

class BackgroundProvider : public QQuickImageProvider {
  public:
    // The id under which the screens find it: "image://background/<anything>".
    static constexpr const char* kProviderId = "background";

    BackgroundProvider();
    explicit BackgroundProvider(ScreenGrabber::Capture capture);

    // The id and the requested size are ignored: the current image at its own size.
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

    void update_screenshot(double x, double y, double width, double height);

  private:
    ScreenGrabber grabber_;
    std::mutex mutex_;
    QImage image_;
};

}  // namespace parlomi
