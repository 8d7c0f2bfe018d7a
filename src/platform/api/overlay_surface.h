#pragma once
// A surface that floats above every window without ever taking the keyboard focus, for the
// status pill, where the window system places such surfaces itself (a Wayland compositor's
// layer shell). The caller paints; the surface shows the pixels where it is told.

#include <cstdint>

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

class OverlaySurface {
  public:
    virtual ~OverlaySurface() = default;

    // Shows `pixels` (width x height, premultiplied ARGB, 32 bits each, rows `width` apart) at
    // `placement`, taking the mouse only inside `input`; presses elsewhere reach the windows
    // beneath. Shows the surface first when it is hidden. Throws platform::Error.
    virtual void present(const std::uint32_t* pixels, int width, int height,
                         const OverlayPlacement& placement, const OverlayRect& input) = 0;
    // Takes the surface off the screen; present() shows it again.
    virtual void hide() = 0;
};

}  // namespace parlomi::platform
