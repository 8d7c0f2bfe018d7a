#pragma once
// The X server's keyboard as tests inspect it: the whole core keyboard mapping and the Caps Lock
// state, read on a connection of the test's own.

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <stdexcept>
#include <vector>

namespace parlomi::test {

class X11KeyboardState {
  public:
    X11KeyboardState() : display_(XOpenDisplay(nullptr)) {
        if (display_ == nullptr) {
            throw std::runtime_error("cannot open the X display");
        }
    }
    ~X11KeyboardState() { XCloseDisplay(display_); }
    X11KeyboardState(const X11KeyboardState&) = delete;
    X11KeyboardState& operator=(const X11KeyboardState&) = delete;

    Display* display() const { return display_; }

    // Every keysym of every key code, in key code order.
    std::vector<KeySym> mapping() const {
        int min_code = 0;
        int max_code = 0;
        XDisplayKeycodes(display_, &min_code, &max_code);
        int per_code = 0;
        KeySym* syms = XGetKeyboardMapping(display_, static_cast<KeyCode>(min_code),
                                           max_code - min_code + 1, &per_code);
        std::vector<KeySym> out(syms, syms + (max_code - min_code + 1) * per_code);
        XFree(syms);
        return out;
    }

    bool caps_lock() const {
        XkbStateRec state{};
        XkbGetState(display_, XkbUseCoreKbd, &state);
        return (state.locked_mods & LockMask) != 0;
    }

    // The highest key code without keysyms.
    KeyCode spare_code() const {
        int min_code = 0;
        int max_code = 0;
        XDisplayKeycodes(display_, &min_code, &max_code);
        for (int code = max_code; code >= min_code; --code) {
            int per_code = 0;
            KeySym* syms = XGetKeyboardMapping(display_, static_cast<KeyCode>(code), 1, &per_code);
            bool empty = true;
            for (int i = 0; i < per_code; ++i) {
                empty = empty && syms[i] == NoSymbol;
            }
            XFree(syms);
            if (empty) {
                return static_cast<KeyCode>(code);
            }
        }
        throw std::runtime_error("no spare key code");
    }

  private:
    Display* display_;
};

}  // namespace parlomi::test
