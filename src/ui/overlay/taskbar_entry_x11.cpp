/*
 * Adds the two skip atoms to a window's _NET_WM_STATE property. The present list is read first,
 * the missing atoms are appended to a copy, and the whole list is written back if anything was
 * added. Without an X11 connection the call returns and changes nothing.
 */
#include "taskbar_entry.h"

#include <QGuiApplication>
#include <QWidget>

// After the Qt headers: Xlib defines macros that clash with Qt's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <vector>

namespace parlomi {

void keep_off_taskbar(QWidget& window) {
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    Display* display = x11 != nullptr ? x11->display() : nullptr;
    if (display == nullptr) {
        return;
    }
    const auto id = static_cast<::Window>(window.winId());
    const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    const Atom wanted[] = {XInternAtom(display, "_NET_WM_STATE_SKIP_TASKBAR", False),
                           XInternAtom(display, "_NET_WM_STATE_SKIP_PAGER", False)};
    // An unmapped window's states are its property, which the toolkit adds its own to when it
    // maps the window.
    std::vector<Atom> states;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long left = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, id, state, 0, 1024, False, XA_ATOM, &type, &format, &count,
                           &left, &data) == Success &&
        data != nullptr) {
        if (type == XA_ATOM && format == 32) {
            // Xlib returns format 32 data as an array of long, whatever the width of long, so Atom
            // is the matching element type on 64-bit systems too.
            const auto* atoms = reinterpret_cast<const Atom*>(data);
            states.assign(atoms, atoms + count);
        }
        XFree(data);
    }
    bool changed = false;
    for (const Atom atom : wanted) {
        bool present = false;
        for (const Atom have : states) {
            present = present || have == atom;
        }
        if (!present) {
            states.push_back(atom);
            changed = true;
        }
    }
    if (changed) {
        // PropModeReplace overwrites the whole property, so `states` has to carry the atoms read
        // above or they would be lost.
        XChangeProperty(display, id, state, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(states.data()),
                        static_cast<int>(states.size()));
        XFlush(display);
    }
}

}  // namespace parlomi
