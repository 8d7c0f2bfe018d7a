#include "wayland_client.h"

#include "platform_error.h"

#include "layer_shell_protocol.h"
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

struct WaylandClient::Loop {
    std::mutex mutex;
    std::deque<std::function<void()>> work;
    int wake = -1;
    std::atomic<bool> stop{false};
    std::atomic<bool> broken{false};
    std::thread thread;
};

namespace {

void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
               std::uint32_t version) {
    auto* globals = static_cast<Globals*>(data);
    const auto bind = [&](const wl_interface* wanted, std::uint32_t highest) {
        return wl_registry_bind(registry, name, wanted, std::min(version, highest));
    };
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
    }
}

void on_global_remove(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener kRegistryListener{on_global, on_global_remove};

thread_local bool on_loop_thread = false;

}  // namespace

WaylandClient* WaylandClient::instance() {
    static WaylandClient* client = []() -> WaylandClient* {
        const char* name = std::getenv("WAYLAND_DISPLAY");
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
    loop_->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    loop_->thread = std::thread([this] {
        on_loop_thread = true;
        Loop& loop = *loop_;
        while (!loop.stop) {
            while (wl_display_prepare_read(display_) != 0) {
                wl_display_dispatch_pending(display_);
            }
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
    wl_display_roundtrip(display_);
}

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
    if (on_loop_thread) {
        work();
        wl_display_flush(display_);
        return;
    }
    std::promise<void> done;
    std::future<void> result = done.get_future();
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
