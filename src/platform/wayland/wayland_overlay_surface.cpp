/*
 * Shows a frame of pixels on a layer surface that is made at the first present and torn down by
 * hide, by the destructor, or by the next present after the compositor closed it. Each present
 * sends the placement if it changed, copies the pixels into an idle shared-memory buffer and
 * commits it; the compositor's release makes that buffer idle again. All of it works on one State,
 * touched only inside client_.run. A new surface must be committed empty and configured before its
 * first buffer is attached.
 */
#include "wayland_overlay_surface.h"

#include "layer_shell_protocol.h"
#include "platform_error.h"
#include "wayland_client.h"

#include <sys/mman.h>
#include <unistd.h>

#include <linux/input-event-codes.h>

#include <cstring>
#include <vector>

namespace parlomi::platform::wayland {
namespace {

constexpr std::size_t kMaxBuffers = 3;  // a frame is dropped while all are on screen

// One frame of shared memory: data is this process's mapping of the pixels that the compositor
// reads through buffer. While busy is set the compositor may still be reading, so the pixels must
// not be written.
struct Buffer {
    wl_buffer* buffer = nullptr;
    void* data = nullptr;
    std::size_t size = 0;
    int width = 0;
    int height = 0;
    bool busy = false;
};

// data is the Buffer itself; its address holds while the vector grows or shrinks, because each one
// sits in its own unique_ptr.
void on_release(void* data, wl_buffer*) {
    static_cast<Buffer*>(data)->busy = false;
}
const wl_buffer_listener kBufferListener{on_release};

}  // namespace

// What belongs to the surface, shared so that work passed to the connection's thread keeps it
// alive. A null surface means nothing is shown; placement, width and height are the last ones
// sent, against which present compares.
struct WaylandOverlaySurface::State {
    wl_surface* surface = nullptr;
    zwlr_layer_surface_v1* layer = nullptr;
    bool configured = false;
    bool closed = false;
    std::uint32_t configure_serial = 0;
    OverlayPlacement placement;
    int width = 0;
    int height = 0;
    std::vector<std::unique_ptr<Buffer>> buffers;
    WaylandClient* client = nullptr;
    DragHandler drag_handler;
    bool dragging = false;

    // The pointer on the surface: a left-button press starts a drag, the pointer's movements
    // move it, the release (or the pointer leaving the surface) ends it.
    void on_pointer(const PointerEvent& event) {
        const auto report = [&](OverlayDrag::Kind kind, double dx = 0.0, double dy = 0.0) {
            if (drag_handler) {
                drag_handler(OverlayDrag{kind, dx, dy});
            }
        };
        switch (event.kind) {
            case PointerEvent::Kind::Button:
                if (event.button != BTN_LEFT) {
                    break;
                }
                // The dragging flag pairs the reports: a second press gives no second Start, and a
                // release without a Start gives no End.
                if (event.pressed && !dragging) {
                    dragging = true;
                    report(OverlayDrag::Kind::Start);
                } else if (!event.pressed && dragging) {
                    dragging = false;
                    report(OverlayDrag::Kind::End);
                }
                break;
            case PointerEvent::Kind::Motion:
                if (dragging && (event.dx != 0.0 || event.dy != 0.0)) {
                    report(OverlayDrag::Kind::Move, event.dx, event.dy);
                }
                break;
            case PointerEvent::Kind::Leave:
                if (dragging) {
                    dragging = false;
                    report(OverlayDrag::Kind::End);
                }
                break;
        }
    }

    // The acknowledgement must precede the commit of the first buffer. The size the compositor
    // suggests is ignored; the surface keeps the one present asked for.
    static void on_configure(void* data, zwlr_layer_surface_v1* layer, std::uint32_t serial,
                             std::uint32_t, std::uint32_t) {
        auto* state = static_cast<State*>(data);
        zwlr_layer_surface_v1_ack_configure(layer, serial);
        state->configured = true;
        state->configure_serial = serial;
    }
    // Only notes the closing; the next present takes the old surface down and makes a new one.
    static void on_closed(void* data, zwlr_layer_surface_v1*) {
        static_cast<State*>(data)->closed = true;
    }
    static constexpr zwlr_layer_surface_v1_listener kLayerListener{on_configure, on_closed};

    // Takes everything down and resets the flags, so that the next present starts afresh; calling
    // it with nothing shown does no harm. The pointer listener goes first, since it holds a raw
    // pointer to this State. A drag under way gets its End, so the handler can be called from
    // within hide or the destructor. The layer object must be destroyed before its surface.
    void unmap() {
        if (surface != nullptr && client != nullptr) {
            client->set_pointer_listener(surface, {});
        }
        if (dragging) {
            dragging = false;
            if (drag_handler) {
                drag_handler(OverlayDrag{OverlayDrag::Kind::End, 0.0, 0.0});
            }
        }
        if (layer != nullptr) {
            zwlr_layer_surface_v1_destroy(layer);
            layer = nullptr;
        }
        if (surface != nullptr) {
            wl_surface_destroy(surface);
            surface = nullptr;
        }
        configured = false;
        closed = false;
        drop_buffers();  // with their surface gone, none is on the screen any more
    }

    void drop_buffers() {
        for (auto& buffer : buffers) {
            wl_buffer_destroy(buffer->buffer);
            ::munmap(buffer->data, buffer->size);
        }
        buffers.clear();
    }

    // Gives an idle buffer of exactly this size, making one if there is room, or null if there is
    // none. The caller marks it busy after committing it.
    Buffer* free_buffer(wl_shm* shm, int w, int h) {
        for (auto& buffer : buffers) {
            if (!buffer->busy && buffer->width == w && buffer->height == h) {
                return buffer.get();
            }
        }
        // Buffers of another size are of no more use once they are off the screen.
        for (auto it = buffers.begin(); it != buffers.end();) {
            if (!(*it)->busy && ((*it)->width != w || (*it)->height != h)) {
                wl_buffer_destroy((*it)->buffer);
                ::munmap((*it)->data, (*it)->size);
                it = buffers.erase(it);
            } else {
                ++it;
            }
        }
        // Busy buffers of an old size count too: with two of them still on screen after a resize,
        // only one of the new size can be made.
        if (buffers.size() >= kMaxBuffers) {
            return nullptr;
        }
        auto made = std::make_unique<Buffer>();
        made->width = w;
        made->height = h;
        // Four bytes a pixel, rows without padding: 200 by 50 takes 40000 bytes, with a stride of
        // 800.
        made->size = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4;
        const int fd = ::memfd_create("parlomi-pill", MFD_CLOEXEC);
        if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(made->size)) != 0) {
            if (fd >= 0) {
                ::close(fd);
            }
            throw Error("cannot make the pill's pixel buffer");
        }
        made->data = ::mmap(nullptr, made->size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (made->data == MAP_FAILED) {
            ::close(fd);
            throw Error("cannot map the pill's pixel buffer");
        }
        wl_shm_pool* pool = wl_shm_create_pool(shm, fd, static_cast<std::int32_t>(made->size));
        made->buffer = wl_shm_pool_create_buffer(pool, 0, w, h, w * 4, WL_SHM_FORMAT_ARGB8888);
        // The wl_buffer keeps the pool's memory alive, and the mapping outlives the descriptor, so
        // both can go now.
        wl_shm_pool_destroy(pool);
        ::close(fd);
        wl_buffer_add_listener(made->buffer, &kBufferListener, made.get());
        buffers.push_back(std::move(made));
        return buffers.back().get();
    }
};

// Only checks that the layer shell is there; no surface exists until the first present.
WaylandOverlaySurface::WaylandOverlaySurface(WaylandClient& client)
    : client_(client), state_(std::make_shared<State>()) {
    if (client.globals().layer_shell == nullptr) {
        throw Error("this Wayland compositor has no layer shell");
    }
    state_->client = &client;
}

// Set on the connection's thread because on_pointer reads and calls it there.
void WaylandOverlaySurface::set_drag_handler(DragHandler handler) {
    client_.run([&, state = state_] { state->drag_handler = std::move(handler); });
}

WaylandOverlaySurface::~WaylandOverlaySurface() {
    try {
        client_.run([state = state_] { state->unmap(); });
    } catch (const std::exception&) {
        // The connection is gone, and with it every object.
    }
}

// pixels must hold width times height values, row after row. An empty size is ignored and leaves
// the last frame showing.
void WaylandOverlaySurface::present(const std::uint32_t* pixels, int width, int height,
                                    const OverlayPlacement& placement,
                                    const std::vector<OverlayRect>& input) {
    if (width <= 0 || height <= 0) {
        return;
    }
    client_.run([&, state = state_] {
        const Globals& globals = client_.globals();
        // Must come before the test for a fresh surface: unmap clears the pointer, so this same
        // call builds the replacement.
        if (state->closed) {
            state->unmap();
        }
        const bool fresh = state->surface == nullptr;
        if (fresh) {
            state->surface = wl_compositor_create_surface(globals.compositor);
            // The namespace says what the surface is for, and KWin makes a window of that kind
            // out of it. A click on any kind but a dock (a panel) activates it there, taking the
            // keyboard focus from the window the text is for, whatever the surface's keyboard
            // interactivity says; a dock never takes the focus. KWin stacks it with the panels:
            // above ordinary windows, beneath keep-above and full-screen ones.
            state->layer =
                zwlr_layer_shell_v1_get_layer_surface(globals.layer_shell, state->surface, nullptr,
                                                      ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY, "dock");
            zwlr_layer_surface_v1_add_listener(state->layer, &State::kLayerListener, state.get());
            zwlr_layer_surface_v1_set_keyboard_interactivity(state->layer, 0);
            // With -1 the surface is placed against the true screen edges instead of being shifted
            // clear of panels that reserve space.
            zwlr_layer_surface_v1_set_exclusive_zone(state->layer, -1);
            client_.set_pointer_listener(
                state->surface,
                [raw = state.get()](const PointerEvent& event) { raw->on_pointer(event); });
        }
        // This is also how a drag moves the surface: the owner presents again with new margins.
        // Frames with the same placement and size skip these requests.
        if (fresh || !(placement == state->placement) || width != state->width ||
            height != state->height) {
            std::uint32_t anchor = 0;
            anchor |= (placement.edges & EdgeTop) ? ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP : 0;
            anchor |= (placement.edges & EdgeBottom) ? ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM : 0;
            anchor |= (placement.edges & EdgeLeft) ? ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT : 0;
            anchor |= (placement.edges & EdgeRight) ? ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT : 0;
            zwlr_layer_surface_v1_set_anchor(state->layer, anchor);
            zwlr_layer_surface_v1_set_margin(state->layer, placement.margin_top,
                                             placement.margin_right, placement.margin_bottom,
                                             placement.margin_left);
            zwlr_layer_surface_v1_set_size(state->layer, static_cast<std::uint32_t>(width),
                                           static_cast<std::uint32_t>(height));
            state->placement = placement;
            state->width = width;
            state->height = height;
        }
        if (fresh) {
            wl_surface_commit(state->surface);  // no buffer yet: asks for the first configure
            // Waits until the compositor has answered, so on_configure has run by the time
            // configured is tested.
            wl_display_roundtrip(client_.display());
            if (!state->configured) {
                throw Error("the compositor did not configure the pill's surface");
            }
        }
        Buffer* buffer = state->free_buffer(globals.shm, width, height);
        // Placement requests made above are not lost with the frame: they stay pending on the
        // surface until the next commit.
        if (buffer == nullptr) {
            return;  // every buffer still on screen: this frame is skipped
        }
        std::memcpy(buffer->data, pixels, buffer->size);
        wl_region* region = wl_compositor_create_region(globals.compositor);
        for (const OverlayRect& rect : input) {
            wl_region_add(region, rect.x, rect.y, rect.width, rect.height);
        }
        // Clicks outside these rectangles go to whatever lies beneath; with an empty list the
        // whole surface lets them through. The region is copied, so it can be destroyed at once.
        wl_surface_set_input_region(state->surface, region);
        wl_region_destroy(region);
        wl_surface_attach(state->surface, buffer->buffer, 0, 0);
        wl_surface_damage(state->surface, 0, 0, width, height);
        wl_surface_commit(state->surface);
        buffer->busy = true;
    });
}

void WaylandOverlaySurface::hide() {
    client_.run([state = state_] { state->unmap(); });
}

}  // namespace parlomi::platform::wayland
