// The screen grabber on the real X11 screen: a region with fractional numbers captures the
// truncated region, pixel for pixel what a test window painted there.

#include "event_wait.h"
#include "screen_grabber.h"

#include <QPainter>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace parlomi {
namespace {

// The colour the pattern window paints at its own pixel (x, y).
QColor pattern(int x, int y) {
    return QColor((x * 7) % 256, (y * 5) % 256, (x + y) % 256);
}

class PatternWindow : public QWidget {
  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        for (int y = 0; y < height(); ++y) {
            for (int x = 0; x < width(); ++x) {
                painter.setPen(pattern(x, y));
                painter.drawPoint(x, y);
            }
        }
    }
};

// Pixels of `image` that differ from the pattern window at `origin` (screen coordinates).
int mismatches(const QImage& image, QPoint region_origin, QPoint window_origin) {
    int wrong = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QPoint in_window = region_origin + QPoint(x, y) - window_origin;
            wrong += image.pixelColor(x, y) != pattern(in_window.x(), in_window.y()) ? 1 : 0;
        }
    }
    return wrong;
}

TEST(ScreenGrabberOnX11Test, CapturesTheTruncatedRegionAsPainted) {
    PatternWindow window;
    window.setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    const QPoint window_origin(0, 0);
    window.setGeometry(QRect(window_origin, QSize(240, 160)));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.move(window_origin);

    ScreenGrabber grabber;
    QImage image;
    const bool matched = test::process_events_until(
        [&] {
            image = grabber.grab(10.9, 20.2, 100.7, 50.5);
            return mismatches(image, QPoint(10, 20), window.pos()) == 0 &&
                   window.pos() == window_origin;
        },
        5000);
    ASSERT_EQ(image.size(), QSize(100, 50));
    EXPECT_EQ(image.format(), QImage::Format_RGB32);
    EXPECT_TRUE(matched) << mismatches(image, QPoint(10, 20), window.pos())
                         << " pixels differ from the window's painting; window at " << window.x()
                         << "," << window.y();
}

}  // namespace
}  // namespace parlomi
