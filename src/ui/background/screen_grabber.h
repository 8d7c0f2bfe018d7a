#pragma once
// Screenshots of a desktop region. The region's coordinates are truncated toward zero; the
// image comes back in the 32-bit RGB format (blue, green, red, unused byte in memory), owning
// its pixels. A failed capture throws std::runtime_error with the reason.
//
// UI thread only.

#include <QImage>
#include <QObject>
#include <QRect>

#include <functional>

namespace parlomi {

class ScreenGrabber : public QObject {
    Q_OBJECT

  public:
    // Captures a region in desktop pixels; a null image is a failure.
    using Capture = std::function<QImage(const QRect& region)>;

    // Captures through the primary screen's own capture.
    ScreenGrabber();
    explicit ScreenGrabber(Capture capture);

    QImage grab(double x, double y, double width, double height);

    // The region of grab(x, y, width, height): each number truncated toward zero.
    static QRect region(double x, double y, double width, double height);

  private:
    Capture capture_;
};

}  // namespace parlomi
