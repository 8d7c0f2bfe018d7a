/*
 * Sends fake mouse input over an X connection of its own, separate from Qt's, and asks the X
 * server about windows. Call usable() first, because the other methods hand the display to Xlib
 * without checking it for null. Each input step is synchronised with the server and then lets Qt's
 * event loop run, so the application can react before the next one.
 */
#include "xtest_pointer.h"

#include "event_wait.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace parlomi::test {

struct XTestPointer::Connection {
    Display* display = XOpenDisplay(nullptr);
    ~Connection() {
        if (display != nullptr) {
            XCloseDisplay(display);
        }
    }
};

XTestPointer::XTestPointer() : connection_(std::make_unique<Connection>()) {}
// Defined here because unique_ptr needs the complete Connection to delete it.
XTestPointer::~XTestPointer() = default;

bool XTestPointer::usable() const {
    int event = 0, error = 0, major = 0, minor = 0;
    return connection_->display != nullptr &&
           XTestQueryExtension(connection_->display, &event, &error, &major, &minor) == True;
}

void XTestPointer::move_to(QPoint p) {
    XTestFakeMotionEvent(connection_->display, -1, p.x(), p.y(), CurrentTime);
    // Xlib buffers requests; this sends them and waits until the server has handled them.
    XSync(connection_->display, False);
    process_events_for(15);
}

void XTestPointer::button(bool down) {
    XTestFakeButtonEvent(connection_->display, 1, down ? True : False, CurrentTime);
    XSync(connection_->display, False);
    process_events_for(40);
}

void XTestPointer::drag(QPoint from, QPoint to) {
    move_to(from);
    process_events_for(60);
    button(true);
    constexpr int kSteps = 12;
    for (int i = 1; i <= kSteps; ++i) {
        // Multiplying before dividing keeps the steps even: over 100 pixels the first lands at 8,
        // and the twelfth is exactly `to`.
        move_to(from + (to - from) * i / kSteps);
    }
    process_events_for(40);
    button(false);
}

QPoint XTestPointer::window_position(WId window) const {
    int x = 0, y = 0;
    Window child = 0;
    // Translates the window's own (0, 0) into root coordinates.
    XTranslateCoordinates(connection_->display, static_cast<Window>(window),
                          DefaultRootWindow(connection_->display), 0, 0, &x, &y, &child);
    return {x, y};
}

QStringList XTestPointer::net_wm_states(WId window) const {
    Display* display = connection_->display;
    QStringList names;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long left = 0;
    unsigned char* data = nullptr;
    // A window without the property still gives Success but no data, hence the second check.
    if (XGetWindowProperty(display, static_cast<Window>(window),
                           XInternAtom(display, "_NET_WM_STATE", False), 0, 1024, False, XA_ATOM,
                           &type, &format, &count, &left, &data) != Success ||
        data == nullptr) {
        return names;
    }
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < count; ++i) {
        if (char* name = XGetAtomName(display, atoms[i])) {
            names << QString::fromLatin1(name);
            XFree(name);
        }
    }
    XFree(data);
    return names;
}

}  // namespace parlomi::test
