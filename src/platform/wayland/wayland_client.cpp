/*
 * Runs the connection to the Wayland compositor on a single thread. Other threads hand it
 * functions through run() and post(): these go into a locked queue, and an eventfd wakes the
 * thread from its poll. The same loop reads and dispatches the compositor's events, among them the
 * pointer's, which go to the listener registered for the surface under the pointer. bind_globals()
 * has to finish before the thread starts, because it dispatches events itself. Once the connection
 * breaks, the loop stops reading but still works off the queue, so that callers waiting in run()
 * get an error and do not hang.
 */
#include "wayland_client.h"

#include "platform_error.h"

#include "layer_shell_protocol.h"
#include "relative-pointer-unstable-v1-client-protocol.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <thread>

namespace parlomi::platform::wayland {

// Shared between the loop's thread and its callers. mutex guards only work; the two flags are
// atomic because they are read without it.
struct WaylandClient::Loop {
    std::mutex mutex;
    std::deque<std::function<void()>> work;
    int wake = -1;
    std::atomic<bool> stop{false};
    std::atomic<bool> broken{false};
    std::thread thread;
};

// The listeners below get the address of this object as their data, so it must stay at one place
// in memory for as long as the proxies live.
struct WaylandClient::Pointer {
    WaylandClient* client = nullptr;
    wl_pointer* pointer = nullptr;
    zwp_relative_pointer_v1* relative = nullptr;
    wl_surface* focus = nullptr;

    // The relative pointer goes first, as it was made from the other one. The release request
    // exists only since version 3 of wl_pointer; for an older one just the client's side is
    // destroyed.
    ~Pointer() {
        if (relative != nullptr) {
            zwp_relative_pointer_v1_destroy(relative);
        }
        if (pointer != nullptr) {
            if (wl_pointer_get_version(pointer) >= WL_POINTER_RELEASE_SINCE_VERSION) {
                wl_pointer_release(pointer);
            } else {
                wl_pointer_destroy(pointer);
            }
        }
    }

    // Button and relative motion events do not name a surface, so they go to the one remembered
    // from the last enter. Without a focus the event is dropped.
    void send(const PointerEvent& event) const {
        if (focus != nullptr) {
            client->pointer_event(focus, event);
        }
    }

    static void on_enter(void* data, wl_pointer*, std::uint32_t, wl_surface* surface, wl_fixed_t,
                         wl_fixed_t) {
        static_cast<Pointer*>(data)->focus = surface;
    }
    static void on_leave(void* data, wl_pointer*, std::uint32_t, wl_surface*) {
        auto* self = static_cast<Pointer*>(data);
        PointerEvent event;
        event.kind = PointerEvent::Kind::Leave;
        // Sent before focus is cleared, because send() finds the listener through it.
        self->send(event);
        self->focus = nullptr;
    }
    // Absolute positions are not used; movement comes from on_relative_motion(). The empty
    // handlers are still needed, since libwayland aborts when an event arrives whose listener
    // entry is null.
    static void on_motion(void*, wl_pointer*, std::uint32_t, wl_fixed_t, wl_fixed_t) {}
    static void on_button(void* data, wl_pointer*, std::uint32_t, std::uint32_t,
                          std::uint32_t button, std::uint32_t state) {
        PointerEvent event;
        event.kind = PointerEvent::Kind::Button;
        event.button = button;
        event.pressed = state == WL_POINTER_BUTTON_STATE_PRESSED;
        static_cast<Pointer*>(data)->send(event);
    }
    static void on_axis(void*, wl_pointer*, std::uint32_t, std::uint32_t, wl_fixed_t) {}
    static void on_frame(void*, wl_pointer*) {}
    static void on_axis_source(void*, wl_pointer*, std::uint32_t) {}
    static void on_axis_stop(void*, wl_pointer*, std::uint32_t, std::uint32_t) {}
    static void on_axis_discrete(void*, wl_pointer*, std::uint32_t, std::int32_t) {}
    // on_axis_discrete stands in the last two places because the tenth event, axis_value120, has
    // the same signature. The seat is bound at version 5 at most, and that event comes only from
    // version 8 on.
    static constexpr wl_pointer_listener kListener{
        on_enter, on_leave,       on_motion,    on_button,        on_axis,
        on_frame, on_axis_source, on_axis_stop, on_axis_discrete, on_axis_discrete};

    static void on_relative_motion(void* data, zwp_relative_pointer_v1*, std::uint32_t,
                                   std::uint32_t, wl_fixed_t dx, wl_fixed_t dy, wl_fixed_t,
                                   wl_fixed_t) {
        PointerEvent event;
        event.kind = PointerEvent::Kind::Motion;
        // wl_fixed_t counts in 1/256 steps, so a raw 384 becomes 1.5.
        event.dx = wl_fixed_to_double(dx);
        event.dy = wl_fixed_to_double(dy);
        static_cast<Pointer*>(data)->send(event);
    }
    static constexpr zwp_relative_pointer_v1_listener kRelativeListener{on_relative_motion};
};

namespace {

void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
               std::uint32_t version) {
    auto* globals = static_cast<Globals*>(data);
    // Binds at the lower of the two versions: a compositor at version 6 with a highest of 4 gives
    // 4, one at version 3 gives 3. Raising a highest here may bring events that the listeners have
    // no entry for.
    const auto bind = [&](const wl_interface* wanted, std::uint32_t highest) {
        return wl_registry_bind(registry, name, wanted, std::min(version, highest));
    };
    // The first compositor, shm and seat are kept and further ones are ignored, so with two seats
    // only the one announced first is used.
    if (std::strcmp(interface, wl_compositor_interface.name) == 0 && !globals->compositor) {
        globals->compositor = static_cast<wl_compositor*>(bind(&wl_compositor_interface, 4));
    } else if (std::strcmp(interface, wl_shm_interface.name) == 0 && !globals->shm) {
        globals->shm = static_cast<wl_shm*>(bind(&wl_shm_interface, 1));
    } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && !globals->seat) {
        globals->seat = static_cast<wl_seat*>(bind(&wl_seat_interface, 5));
    } else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
        globals->virtual_keyboard = static_cast<zwp_virtual_keyboard_manager_v1*>(
            bind(&zwp_virtual_keyboard_manager_v1_interface, 1));
    } else if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0) {
        globals->data_control = static_cast<zwlr_data_control_manager_v1*>(
            bind(&zwlr_data_control_manager_v1_interface, 2));
    } else if (std::strcmp(interface, zwlr_layer_shell_v1_interface.name) == 0) {
        globals->layer_shell =
            static_cast<zwlr_layer_shell_v1*>(bind(&zwlr_layer_shell_v1_interface, 4));
    } else if (std::strcmp(interface, zwp_relative_pointer_manager_v1_interface.name) == 0) {
        globals->relative_pointer = static_cast<zwp_relative_pointer_manager_v1*>(
            bind(&zwp_relative_pointer_manager_v1_interface, 1));
    }
}

void on_global_remove(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener kRegistryListener{on_global, on_global_remove};

void on_seat_name(void*, wl_seat*, const char*) {}

// Set by the loop's thread for itself; it lets run() tell whether it was called from there.
thread_local bool on_loop_thread = false;

}  // namespace

// The static is initialised once, and threads that call meanwhile wait for it. A null result is
// kept as well, so a failed connection is not tried again in this process.
WaylandClient* WaylandClient::instance() {
    static WaylandClient* client = []() -> WaylandClient* {
        const char* name = std::getenv("WAYLAND_DISPLAY");
        // Checked here because wl_display_connect() falls back to a default socket name when the
        // variable is not set.
        if (name == nullptr || *name == '\0') {
            return nullptr;
        }
        wl_display* display = wl_display_connect(nullptr);
        if (display == nullptr) {
            return nullptr;
        }
        // Never destroyed: the objects it made may be in use until the process ends.
        return new WaylandClient(display);
    }();
    return client;
}

WaylandClient::WaylandClient(wl_display* display)
    : display_(display), loop_(std::make_unique<Loop>()) {
    bind_globals();
    // Non-blocking, so that reading it when nothing was written returns at once.
    loop_->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    loop_->thread = std::thread([this] {
        on_loop_thread = true;
        Loop& loop = *loop_;
        while (!loop.stop) {
            // prepare_read fails while events are still queued, so these are dispatched first.
            // Once it succeeds, it must be followed by exactly one read_events or cancel_read,
            // which is why each way out of the poll below has one of them.
            while (wl_display_prepare_read(display_) != 0) {
                wl_display_dispatch_pending(display_);
            }
            // Requests must be out before the poll, which has no timeout: the compositor cannot
            // answer what is still in the buffer.
            wl_display_flush(display_);
            pollfd fds[2] = {{wl_display_get_fd(display_), POLLIN, 0}, {loop.wake, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                wl_display_cancel_read(display_);
                continue;
            }
            if ((fds[0].revents & POLLIN) != 0) {
                if (wl_display_read_events(display_) < 0) {
                    loop.broken = true;
                }
            } else {
                wl_display_cancel_read(display_);
            }
            if ((fds[0].revents & (POLLERR | POLLHUP)) != 0) {
                loop.broken = true;
            }
            if (wl_display_dispatch_pending(display_) < 0) {
                loop.broken = true;
            }
            // The eventfd adds up its writes: after three posts one read returns 3 and sets it
            // back to 0. A single wake can thus stand for several functions, and the loop below
            // empties the whole queue.
            if ((fds[1].revents & POLLIN) != 0) {
                std::uint64_t count = 0;
                (void)!::read(loop.wake, &count, sizeof count);
            }
            for (;;) {
                std::function<void()> work;
                {
                    std::lock_guard lock(loop.mutex);
                    if (loop.work.empty()) {
                        break;
                    }
                    work = std::move(loop.work.front());
                    loop.work.pop_front();
                }
                // Called without the mutex, so the function may itself call post(); what it adds
                // is run in this same pass.
                work();
            }
            wl_display_flush(display_);
            if (loop.broken) {
                // Nothing more can be sent: answer what waits, and what comes, with an error.
                std::unique_lock lock(loop.mutex);
                while (!loop.stop) {
                    while (!loop.work.empty()) {
                        auto work = std::move(loop.work.front());
                        loop.work.pop_front();
                        lock.unlock();
                        work();
                        lock.lock();
                    }
                    // The mutex is free during the poll so that post() can add work. A post that
                    // comes just before the poll is not lost, since its write keeps the eventfd
                    // readable.
                    lock.unlock();
                    pollfd wake{loop.wake, POLLIN, 0};
                    ::poll(&wake, 1, -1);
                    std::uint64_t count = 0;
                    (void)!::read(loop.wake, &count, sizeof count);
                    lock.lock();
                }
                return;
            }
        }
    });
}

WaylandClient::~WaylandClient() {
    // The flag is set before the write: the thread may be in a poll without a timeout and looks at
    // stop only after it wakes. The eventfd and the display are closed only after the join, as the
    // thread uses both.
    loop_->stop = true;
    const std::uint64_t one = 1;
    (void)!::write(loop_->wake, &one, sizeof one);
    if (loop_->thread.joinable()) {
        loop_->thread.join();
    }
    ::close(loop_->wake);
    wl_display_disconnect(display_);
}

void WaylandClient::bind_globals() {
    wl_registry* registry = wl_display_get_registry(display_);
    wl_registry_add_listener(registry, &kRegistryListener, &globals_);
    // The compositor answers the round trip after it has announced its globals, so on_global() has
    // seen them when this returns.
    wl_display_roundtrip(display_);
    if (globals_.seat != nullptr) {
        // The seat tells what it has once it is bound: that answer is dispatched on the loop.
        static constexpr wl_seat_listener kSeatListener{
            [](void* data, wl_seat*, std::uint32_t capabilities) {
                static_cast<WaylandClient*>(data)->seat_capabilities(capabilities);
            },
            on_seat_name};
        wl_seat_add_listener(globals_.seat, &kSeatListener, this);
    }
}

// Called again whenever the seat changes, for example when a mouse is plugged in or pulled out. A
// pointer that is already there is kept, and a repeated report changes nothing.
void WaylandClient::seat_capabilities(std::uint32_t capabilities) {
    const bool has_pointer = (capabilities & WL_SEAT_CAPABILITY_POINTER) != 0;
    if (has_pointer && !pointer_) {
        pointer_ = std::make_unique<Pointer>();
        pointer_->client = this;
        pointer_->pointer = wl_seat_get_pointer(globals_.seat);
        wl_pointer_add_listener(pointer_->pointer, &Pointer::kListener, pointer_.get());
        if (globals_.relative_pointer != nullptr) {
            pointer_->relative = zwp_relative_pointer_manager_v1_get_relative_pointer(
                globals_.relative_pointer, pointer_->pointer);
            zwp_relative_pointer_v1_add_listener(pointer_->relative, &Pointer::kRelativeListener,
                                                 pointer_.get());
        }
    } else if (!has_pointer && pointer_) {
        // With the device gone no leave event can be counted on, so the surface is told here,
        // while focus is still known.
        if (pointer_->focus != nullptr) {
            PointerEvent leave;
            leave.kind = PointerEvent::Kind::Leave;
            pointer_event(pointer_->focus, leave);
        }
        pointer_.reset();
    }
}

void WaylandClient::set_pointer_listener(wl_surface* surface,
                                         std::function<void(const PointerEvent&)> listener) {
    if (listener) {
        pointer_listeners_[surface] = std::move(listener);
    } else {
        pointer_listeners_.erase(surface);
        // Later events must not go by this address, which a new surface could be given.
        if (pointer_ && pointer_->focus == surface) {
            pointer_->focus = nullptr;  // the surface is going away
        }
    }
}

void WaylandClient::pointer_event(wl_surface* surface, const PointerEvent& event) {
    const auto it = pointer_listeners_.find(surface);
    if (it != pointer_listeners_.end()) {
        it->second(event);
    }
}

// The function is queued before the eventfd is written, so the woken thread finds it. It must not
// throw: nothing on the loop's thread catches it, and the process would end.
void WaylandClient::post(std::function<void()> work) {
    {
        std::lock_guard lock(loop_->mutex);
        loop_->work.push_back(std::move(work));
    }
    const std::uint64_t one = 1;
    (void)!::write(loop_->wake, &one, sizeof one);
}

void WaylandClient::run(const std::function<void()>& work) {
    if (loop_->broken) {
        throw Error("the connection to the Wayland compositor is broken");
    }
    // Queueing here would hang, because the thread would wait for work that only it can do.
    if (on_loop_thread) {
        work();
        wl_display_flush(display_);
        return;
    }
    std::promise<void> done;
    std::future<void> result = done.get_future();
    // The lambda can refer to locals of this call because result.get() does not return before it
    // has set a value or an exception. It looks at broken again, as the connection may have failed
    // while it was queued.
    post([&] {
        try {
            if (loop_->broken) {
                throw Error("the connection to the Wayland compositor is broken");
            }
            work();
            wl_display_flush(display_);
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
    result.get();
}

}  // namespace parlomi::platform::wayland
