#pragma once
// A pointer of the test's own on the X server, moved and pressed through XTest as a mouse
// would be; the Qt event loop runs between the steps. Kept apart from the tests: the X11
// headers' macros clash with the test framework's names.

#include <QPoint>
#include <QStringList>
#include <QWidget>

#include <memory>

namespace parlomi::test {

class XTestPointer {
  public:
    XTestPointer();
    ~XTestPointer();
    XTestPointer(const XTestPointer&) = delete;
    XTestPointer& operator=(const XTestPointer&) = delete;

    // Whether the display is open and has XTest.
    bool usable() const;
    void move_to(QPoint p);
    void button(bool down);
    // Presses at `from`, moves to `to` in small steps as a hand would, lets go there.
    void drag(QPoint from, QPoint to);
    // Where the X server has the window's top-left corner, on the root window.
    QPoint window_position(WId window) const;
    // The names of the window's _NET_WM_STATE atoms ("_NET_WM_STATE_ABOVE", ...).
    QStringList net_wm_states(WId window) const;

  private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
};

}  // namespace parlomi::test
