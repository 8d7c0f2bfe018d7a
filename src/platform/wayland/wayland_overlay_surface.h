#pragma once
// The status pill as a layer-shell surface (zwlr_layer_shell_v1): on the overlay layer, anchored
// to the screen edges it is told, never given the keyboard (keyboard interactivity none), and
// taking the mouse only inside its input region. Its pixels travel in shared-memory buffers.
// A layer surface cannot be moved by the compositor: left-button drags on it are reported to the
// owner (with the pointer's relative motion), which moves it by its margins.

#include "overlay_surface.h"

#include <memory>

namespace parlomi::platform::wayland {

class WaylandClient;

class WaylandOverlaySurface final : public OverlaySurface {
  public:
    explicit WaylandOverlaySurface(WaylandClient& client);
    ~WaylandOverlaySurface() override;

    void present(const std::uint32_t* pixels, int width, int height,
                 const OverlayPlacement& placement, const std::vector<OverlayRect>& input) override;
    void hide() override;
    void set_drag_handler(DragHandler handler) override;

  private:
    struct State;
    WaylandClient& client_;
    std::shared_ptr<State> state_;  // only on the connection's thread
};

}  // namespace parlomi::platform::wayland
