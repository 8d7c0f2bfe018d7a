/*
 * Finds the focused window and moves the focus, over one X connection held for the object's
 * lifetime. The atom interned in the constructor serves twice: as the root window property that
 * active_window() reads, and as the type of the message that asks the window manager to activate a
 * window. focus_window() sends its requests and then polls the same state that focused_window()
 * reports.
 */
#include "x11_window_focus.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <thread>

namespace parlomi::platform::x11 {

X11WindowFocus::X11WindowFocus()
    : connection_("pasting into another window needs an X11 session"),
      net_active_window_(XInternAtom(connection_.display(), "_NET_ACTIVE_WINDOW", False)) {}

// A missing property, an unexpected type or format and a failed read all come back as 0, which
// callers take as "no active window published".
WindowFocus::WindowId X11WindowFocus::active_window() {
    Display* display = connection_.display();
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    WindowId window = 0;
    if (XGetWindowProperty(display, DefaultRootWindow(display), net_active_window_, 0, 1, False,
                           XA_WINDOW, &type, &format, &items, &after, &data) == Success &&
        data != nullptr) {
        if (type == XA_WINDOW && format == 32 && items == 1) {
            // Xlib delivers items of format 32 as unsigned long, 8 bytes each on 64-bit Linux, so
            // they must not be read as 32-bit integers.
            window = *reinterpret_cast<unsigned long*>(data);
        }
        XFree(data);
    }
    return window;
}

WindowFocus::WindowId X11WindowFocus::focused_window() {
    if (const WindowId active = active_window(); active != 0) {
        return active;
    }
    Window focus = None;
    int revert = 0;
    XGetInputFocus(connection_.display(), &focus, &revert);
    // PointerRoot is a focus mode, not a window id, so it must not be handed out as one.
    if (focus == None || focus == PointerRoot) {
        return 0;
    }
    return focus;
}

bool X11WindowFocus::focus_window(WindowId window, std::chrono::milliseconds wait) {
    if (window == 0) {
        return false;
    }
    Display* display = connection_.display();
    const Window target = static_cast<Window>(window);
    // The window manager's way (it raises and focuses the window and its frame), then the
    // server's own, for a desktop without a window manager.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = target;
    event.xclient.message_type = net_active_window_;
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // a request on the user's behalf
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, DefaultRootWindow(display), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XRaiseWindow(display, target);
    XSetInputFocus(display, target, RevertToParent, CurrentTime);
    // Waits until the server has handled the requests above, so that their errors have arrived
    // before the next line discards them.
    XSync(display, False);
    connection_.discard_errors();  // a window that went away meanwhile

    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (true) {
        const WindowId active = active_window();
        Window focus = None;
        int revert = 0;
        XGetInputFocus(display, &focus, &revert);
        // The input focus counts only when no active window is published. The state is tested
        // before the deadline, so a zero `wait` still gets one check; with 25 ms the checks fall
        // at roughly 0, 10, 20 and 30 ms.
        if (active == window || (active == 0 && focus == target)) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace parlomi::platform::x11
