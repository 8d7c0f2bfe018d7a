#include "input_region.h"

#include <QGuiApplication>
#include <QRect>
#include <QWidget>

// After the Qt headers: Xlib defines macros that clash with Qt's names.
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

namespace parlomi {
namespace {

Display* qt_display() {
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 != nullptr ? x11->display() : nullptr;
}

}  // namespace

bool set_input_region(QWidget& window, const QRect& area) {
    Display* display = qt_display();
    if (display == nullptr) {
        return false;
    }
    int event_base = 0;
    int error_base = 0;
    if (!XShapeQueryExtension(display, &event_base, &error_base)) {
        return false;
    }
    // The input shape is in device pixels.
    const QRect pixels(area.topLeft() * window.devicePixelRatioF(),
                       area.size() * window.devicePixelRatioF());
    XRectangle rectangle{static_cast<short>(pixels.x()), static_cast<short>(pixels.y()),
                         static_cast<unsigned short>(pixels.width()),
                         static_cast<unsigned short>(pixels.height())};
    XShapeCombineRectangles(display, static_cast<::Window>(window.winId()), ShapeInput, 0, 0,
                            &rectangle, 1, ShapeSet, Unsorted);
    XSync(display, False);
    return true;
}

// Qt's own requests travel on the same connection, so this waits for them as well.
void sync_window_system() {
    if (Display* display = qt_display()) {
        XSync(display, False);
    }
}

}  // namespace parlomi
