#pragma once
// A surface that floats above every window without ever taking the keyboard focus, for the
// status pill, where the window system places such surfaces itself (a Wayland compositor's
// layer shell). The caller paints; the surface shows the pixels where it is told.

#include <cstdint>
#include <functional>
#include <vector>

namespace parlomi::platform {

// Which screen edges the surface keeps its margins to; an axis with neither edge centres it.
enum OverlayEdge : unsigned {
    EdgeTop = 1u << 0,
    EdgeBottom = 1u << 1,
    EdgeLeft = 1u << 2,
    EdgeRight = 1u << 3,
};

struct OverlayPlacement {
    unsigned edges = EdgeBottom;
    int margin_top = 0;
    int margin_right = 0;
    int margin_bottom = 0;
    int margin_left = 0;

    bool operator==(const OverlayPlacement&) const = default;
};

// A rectangle in the surface's own coordinates.
struct OverlayRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// A drag of the surface with the left button: its start, each movement of the pointer by
// (dx, dy) screen pixels since the last one, and its end (the button let go).
struct OverlayDrag {
    enum class Kind { Start, Move, End };
    Kind kind = Kind::Start;
    double dx = 0.0;
    double dy = 0.0;
};

class OverlaySurface {
  public:
    using DragHandler = std::function<void(const OverlayDrag&)>;

    virtual ~OverlaySurface() = default;

    // Shows `pixels` (width x height, premultiplied ARGB, 32 bits each, rows `width` apart) at
    // `placement`, taking the mouse only inside the union of the `input` rectangles (none:
    // nowhere); presses elsewhere reach the windows beneath. Shows the surface first when it is
    // hidden. Throws platform::Error.
    virtual void present(const std::uint32_t* pixels, int width, int height,
                         const OverlayPlacement& placement,
                         const std::vector<OverlayRect>& input) = 0;
    // Takes the surface off the screen; present() shows it again.
    virtual void hide() = 0;
    // Where the surface cannot be moved by the window system's own means, it reports the
    // user's left-button drags on it to `handler`, on a thread of its own; the owner moves it.
    // Surfaces that report none ignore this.
    virtual void set_drag_handler(DragHandler handler) { (void)handler; }
};

}  // namespace parlomi::platform
