// Pointer and key events for tests, injected into a Wayland compositor the way an input device
// would send them: through the wlroots virtual pointer (sway) or KWin's fake input (which needs
// KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 in the compositor's environment). Runs its commands in
// order, each one handled by the compositor before the next:
//   move X Y            the pointer to (X, Y) of the output, in logical pixels
//   by DX DY            the pointer moved by (DX, DY), as a mouse moves it
//   down | up           the left button pressed / let go
//   drag X Y DX DY N    move to (X, Y), press, move by (DX, DY) in N steps, let go
//   key CODE down|up    a key (Linux input code, 66 = F8) pressed / let go (fake input only)
//   sleep MS            wait
// Exits 2 when the compositor has neither protocol, 1 on a bad command.

#include "fake-input-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

#include <linux/input-event-codes.h>
#include <wayland-client.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct State {
    wl_seat* seat = nullptr;
    wl_output* output = nullptr;
    zwlr_virtual_pointer_manager_v1* manager = nullptr;
    org_kde_kwin_fake_input* fake = nullptr;
    zwlr_virtual_pointer_v1* pointer = nullptr;
    std::int32_t width = 0;
    std::int32_t height = 0;
    wl_display* display = nullptr;
};

std::uint32_t now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint32_t>(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

void on_mode(void* data, wl_output*, std::uint32_t flags, std::int32_t width, std::int32_t height,
             std::int32_t) {
    auto* state = static_cast<State*>(data);
    if ((flags & WL_OUTPUT_MODE_CURRENT) != 0) {
        state->width = width;
        state->height = height;
    }
}
void on_geometry(void*, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                 std::int32_t, const char*, const char*, std::int32_t) {}
void on_done(void*, wl_output*) {}
void on_scale(void*, wl_output*, std::int32_t) {}
void on_text(void*, wl_output*, const char*) {}
const wl_output_listener kOutputListener{on_geometry, on_mode, on_done, on_scale, on_text, on_text};

void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
               std::uint32_t) {
    auto* state = static_cast<State*>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && state->seat == nullptr) {
        state->seat =
            static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (std::strcmp(interface, wl_output_interface.name) == 0 && state->output == nullptr) {
        state->output =
            static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, 2));
        wl_output_add_listener(state->output, &kOutputListener, state);
    } else if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
        state->manager = static_cast<zwlr_virtual_pointer_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
    } else if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0) {
        state->fake = static_cast<org_kde_kwin_fake_input*>(
            wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4));
    }
}
void on_global_remove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener kRegistryListener{on_global, on_global_remove};

void move_to(State& s, double x, double y) {
    // The pointer cannot leave the output: a drag past its edge ends at the edge.
    x = std::clamp(x, 0.0, s.width - 1.0);
    y = std::clamp(y, 0.0, s.height - 1.0);
    if (s.pointer != nullptr) {
        zwlr_virtual_pointer_v1_motion_absolute(
            s.pointer, now_ms(), static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
            static_cast<std::uint32_t>(s.width), static_cast<std::uint32_t>(s.height));
        zwlr_virtual_pointer_v1_frame(s.pointer);
    } else {
        org_kde_kwin_fake_input_pointer_motion_absolute(s.fake, wl_fixed_from_double(x),
                                                        wl_fixed_from_double(y));
    }
    wl_display_roundtrip(s.display);
}

void move_by(State& s, double dx, double dy) {
    if (s.pointer != nullptr) {
        zwlr_virtual_pointer_v1_motion(s.pointer, now_ms(), wl_fixed_from_double(dx),
                                       wl_fixed_from_double(dy));
        zwlr_virtual_pointer_v1_frame(s.pointer);
    } else {
        org_kde_kwin_fake_input_pointer_motion(s.fake, wl_fixed_from_double(dx),
                                               wl_fixed_from_double(dy));
    }
    wl_display_roundtrip(s.display);
}

void button(State& s, bool pressed) {
    if (s.pointer != nullptr) {
        zwlr_virtual_pointer_v1_button(
            s.pointer, now_ms(), BTN_LEFT,
            pressed ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
        zwlr_virtual_pointer_v1_frame(s.pointer);
    } else {
        org_kde_kwin_fake_input_button(
            s.fake, BTN_LEFT,
            pressed ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
    }
    wl_display_roundtrip(s.display);
}

void pause_ms(long ms) {
    usleep(static_cast<useconds_t>(ms * 1000));
}

}  // namespace

int main(int argc, char** argv) {
    State s;
    s.display = wl_display_connect(nullptr);
    if (s.display == nullptr) {
        std::fprintf(stderr, "no Wayland compositor\n");
        return 2;
    }
    wl_registry* registry = wl_display_get_registry(s.display);
    wl_registry_add_listener(registry, &kRegistryListener, &s);
    wl_display_roundtrip(s.display);
    wl_display_roundtrip(s.display);  // the output's mode
    if (s.manager != nullptr) {
        s.pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(s.manager, s.seat);
    } else if (s.fake != nullptr) {
        org_kde_kwin_fake_input_authenticate(s.fake, "parlomi tests", "test input");
    } else {
        std::fprintf(stderr, "the compositor offers neither a virtual pointer nor fake input\n");
        return 2;
    }
    wl_display_roundtrip(s.display);
    if (s.width <= 0 || s.height <= 0) {
        std::fprintf(stderr, "no output size\n");
        return 2;
    }
    const auto number = [&](int i) {
        if (i >= argc) {
            std::fprintf(stderr, "a command lacks its numbers\n");
            std::exit(1);
        }
        return std::atof(argv[i]);
    };
    for (int i = 1; i < argc; ++i) {
        const std::string command = argv[i];
        if (command == "move") {
            move_to(s, number(i + 1), number(i + 2));
            i += 2;
        } else if (command == "by") {
            move_by(s, number(i + 1), number(i + 2));
            i += 2;
        } else if (command == "down" || command == "up") {
            button(s, command == "down");
        } else if (command == "drag") {
            const double x = number(i + 1);
            const double y = number(i + 2);
            const double dx = number(i + 3);
            const double dy = number(i + 4);
            const int steps = std::max(1, static_cast<int>(number(i + 5)));
            i += 5;
            move_to(s, x, y);
            pause_ms(30);
            button(s, true);
            pause_ms(30);
            // Relative steps, as a mouse sends them: the compositor reports them to the
            // surface under the press whatever its own position does meanwhile.
            double done_x = 0.0;
            double done_y = 0.0;
            for (int step = 1; step <= steps; ++step) {
                const double to_x = dx * step / steps;
                const double to_y = dy * step / steps;
                move_by(s, to_x - done_x, to_y - done_y);
                done_x = to_x;
                done_y = to_y;
                pause_ms(15);
            }
            pause_ms(30);
            button(s, false);
        } else if (command == "key") {
            if (s.fake == nullptr || i + 2 >= argc) {
                std::fprintf(stderr, "keys need KWin's fake input and a code and a state\n");
                return 1;
            }
            const auto code = static_cast<std::uint32_t>(number(i + 1));
            const bool down = std::strcmp(argv[i + 2], "down") == 0;
            i += 2;
            org_kde_kwin_fake_input_keyboard_key(
                s.fake, code,
                down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
            wl_display_roundtrip(s.display);
        } else if (command == "sleep") {
            pause_ms(static_cast<long>(number(i + 1)));
            i += 1;
        } else {
            std::fprintf(stderr, "unknown command %s\n", command.c_str());
            return 1;
        }
    }
    if (s.pointer != nullptr) {
        zwlr_virtual_pointer_v1_destroy(s.pointer);
    }
    wl_display_roundtrip(s.display);
    wl_display_disconnect(s.display);
    return 0;
}
