#pragma once
// One connection to the X server, opened from DISPLAY with errors that say why it failed, and
// with X protocol errors collected for this connection instead of ending the process (the
// default of Xlib).

#include <X11/Xlib.h>

#include <string>
#include <string_view>

namespace parlomi::platform::x11 {

class Connection {
  public:
    // `purpose` names what needs the connection, for the error texts: "global hotkeys need an
    // X11 session". Throws platform::Error when DISPLAY is unset (naming a Wayland session
    // without X11 access when WAYLAND_DISPLAY is set) or the display cannot be opened.
    explicit Connection(std::string_view purpose);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Display* display() const { return display_; }

    // Waits until the server has handled every request sent so far, then throws
    // platform::Error "{what}: {X error}" if any of them failed since the last check.
    void check(std::string_view what);

    // Like check(), but only forgets the errors.
    void discard_errors();

  private:
    Display* display_ = nullptr;
};

}  // namespace parlomi::platform::x11
