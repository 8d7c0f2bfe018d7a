#pragma once
// The process's own connection to the Wayland compositor, for the facilities that Qt does not
// offer: the virtual keyboard, the data-control clipboard and the layer-shell overlay. One
// connection for the whole run, made on first use, with a thread of its own that dispatches
// the compositor's events. Every use of its objects runs on that thread, through run(), so no
// object is ever touched by two threads.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

struct wl_compositor;
struct wl_display;
struct wl_seat;
struct wl_shm;
struct wl_surface;
struct zwlr_data_control_manager_v1;
struct zwlr_layer_shell_v1;
struct zwp_relative_pointer_manager_v1;
struct zwp_virtual_keyboard_manager_v1;

namespace parlomi::platform::wayland {

// The globals the compositor offers that this program uses, each null when it offers none.
struct Globals {
    wl_compositor* compositor = nullptr;
    wl_shm* shm = nullptr;
    wl_seat* seat = nullptr;
    zwp_virtual_keyboard_manager_v1* virtual_keyboard = nullptr;
    zwlr_data_control_manager_v1* data_control = nullptr;
    zwlr_layer_shell_v1* layer_shell = nullptr;
    zwp_relative_pointer_manager_v1* relative_pointer = nullptr;
};

// What the seat's pointer does on one of this connection's surfaces: a button (Linux input
// code, BTN_LEFT = 0x110) pressed or let go, a movement by (dx, dy) in screen pixels (whatever
// the surface did meanwhile), the pointer leaving the surface.
struct PointerEvent {
    enum class Kind { Button, Motion, Leave };
    Kind kind = Kind::Motion;
    std::uint32_t button = 0;
    bool pressed = false;
    double dx = 0.0;
    double dy = 0.0;
};

class WaylandClient {
  public:
    // The process-wide connection, made on the first call; null when no compositor answers
    // (no WAYLAND_DISPLAY, or it cannot be reached). Any thread.
    static WaylandClient* instance();

    ~WaylandClient();
    WaylandClient(const WaylandClient&) = delete;
    WaylandClient& operator=(const WaylandClient&) = delete;

    // Read-only after the connection is made; any thread may look.
    const Globals& globals() const { return globals_; }

    // Runs `work` on the connection's thread and waits for it; what it throws is thrown here.
    // On the connection's thread itself it runs at once. Afterwards every request is sent.
    // Throws platform::Error when the connection is broken.
    void run(const std::function<void()>& work);

    // Runs `work` on the connection's thread without waiting.
    void post(std::function<void()> work);

    // Only on the connection's thread: the display, for round trips and new objects.
    wl_display* display() const { return display_; }

    // Only on the connection's thread: hands what the pointer does on `surface` to `listener`
    // (an empty one removes it). Movements arrive only where the compositor reports relative
    // motion (zwp_relative_pointer_v1).
    void set_pointer_listener(wl_surface* surface,
                              std::function<void(const PointerEvent&)> listener);

  private:
    explicit WaylandClient(wl_display* display);
    void bind_globals();
    void seat_capabilities(std::uint32_t capabilities);
    void pointer_event(wl_surface* surface, const PointerEvent& event);

    struct Loop;
    struct Pointer;

    wl_display* display_;
    Globals globals_;
    std::unique_ptr<Loop> loop_;
    std::unique_ptr<Pointer> pointer_;  // the seat's pointer, while it has one
    std::map<wl_surface*, std::function<void(const PointerEvent&)>> pointer_listeners_;
};

}  // namespace parlomi::platform::wayland
