/*
 * Turns a rectangle of fractional numbers into an image through a replaceable capture function.
 * The numbers are truncated first, then checked for an empty area, and the captured image is
 * converted and copied before it is returned. Each of these checks throws, so a caller that gets
 * past grab() has no error value to test for.
 */
#include "screen_grabber.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <stdexcept>
#include <string>

namespace parlomi {
namespace {

QImage capture_from_screen(const QRect& region) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        throw std::runtime_error("no screen to capture");
    }
    // Window 0 is the whole desktop; the region is in its pixels.
    return screen->grabWindow(0, region.x(), region.y(), region.width(), region.height()).toImage();
}

}  // namespace

ScreenGrabber::ScreenGrabber() : ScreenGrabber(capture_from_screen) {}

ScreenGrabber::ScreenGrabber(Capture capture) : capture_(std::move(capture)) {}

// For example, (10.9, -3.7, 200.5, 0.8) becomes x 10, y -3, width 200, height 0, which grab() then
// rejects as empty.
QRect ScreenGrabber::region(double x, double y, double width, double height) {
    return {static_cast<int>(x), static_cast<int>(y), static_cast<int>(width),
            static_cast<int>(height)};
}

QImage ScreenGrabber::grab(double x, double y, double width, double height) {
    const QRect area = region(x, y, width, height);
    if (area.width() <= 0 || area.height() <= 0) {
        throw std::runtime_error("empty capture region " + std::to_string(area.width()) + "x" +
                                 std::to_string(area.height()));
    }
    const QImage captured = capture_(area);
    if (captured.isNull()) {
        throw std::runtime_error("the screen capture returned no image for " +
                                 std::to_string(area.width()) + "x" +
                                 std::to_string(area.height()) + " at " + std::to_string(area.x()) +
                                 "," + std::to_string(area.y()));
    }
    // Blue, green, red and an unused byte per pixel; a copy that owns its pixels.
    QImage image = captured.convertToFormat(QImage::Format_RGB32);
    // convertToFormat() hands back the same shared pixels when the format already matches, so the
    // explicit copy is what separates the result from the capture's buffer.
    return image.copy();
}

}  // namespace parlomi
