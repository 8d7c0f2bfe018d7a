/*
 * Receives raw key presses and releases through XInput2 and passes them to the hook as key_down
 * and key_up. The constructor checks the extensions, selects events, loads the keymap and reports
 * the keys already held, and only then starts the thread that reads the connection. That thread
 * looks up each pressed code in the keymap and reloads the table when the keyboard mapping
 * changes. Destruction sets a stop flag, wakes the thread through a pipe and joins it.
 */
#include "x11_keyboard_hook.h"

#include "platform_error.h"
#include "x11_connection.h"
#include "x11_keys.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <thread>

namespace parlomi::platform::x11 {

// Owns its connection and a thread that reads it; the hook's registrations stay with the hook.
class X11KeyboardHook::RawKeyListener final : public KeyboardHookBase::Listener {
  public:
    explicit RawKeyListener(X11KeyboardHook& hook)
        : hook_(hook), connection_("global hotkeys need an X11 session") {
        Display* display = connection_.display();
        int event = 0;
        int error = 0;
        if (!XQueryExtension(display, "XInputExtension", &xi_opcode_, &event, &error)) {
            throw Error("global hotkeys need the X server's XInput extension, which is missing");
        }
        // The call replaces these numbers with the version the server supports: 2.0 is refused
        // below, 2.1 passes.
        int major = 2;
        int minor = 2;
        if (XIQueryVersion(display, &major, &minor) != Success || major < 2 ||
            (major == 2 && minor < 1)) {
            throw Error("global hotkeys need XInput 2.1 or later; the X server has " +
                        std::to_string(major) + "." + std::to_string(minor));
        }
        int xkb_opcode = 0;
        int xkb_error = 0;
        int xkb_major = XkbMajorVersion;
        int xkb_minor = XkbMinorVersion;
        if (XkbQueryExtension(display, &xkb_opcode, &xkb_event_base_, &xkb_error, &xkb_major,
                              &xkb_minor)) {
            // Layout changes arrive as XKB notifications on XKB-aware connections.
            XkbSelectEvents(display, XkbUseCoreKbd, XkbMapNotifyMask | XkbNewKeyboardNotifyMask,
                            XkbMapNotifyMask | XkbNewKeyboardNotifyMask);
        } else {
            // With -1, handle() skips its XKB branch and relies on MappingNotify alone for layout
            // changes.
            xkb_event_base_ = -1;
        }

        std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> mask{};
        XISetMask(mask.data(), XI_RawKeyPress);
        XISetMask(mask.data(), XI_RawKeyRelease);
        // Raw events are delivered only to root windows. Selecting master devices avoids a second
        // report of the same key from the physical device behind them.
        XIEventMask event_mask{XIAllMasterDevices, static_cast<int>(mask.size()), mask.data()};
        XISelectEvents(display, DefaultRootWindow(display), &event_mask, 1);

        // Events are selected first, so a change during this setup waits in the queue. The keymap
        // must be filled before seed_held_keys() looks codes up in it.
        load_keymap();
        seed_held_keys();
        connection_.check("cannot watch the keyboard");

        // O_NONBLOCK lets the draining loop in run() end once the pipe is empty.
        if (pipe2(wake_.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
            throw Error("cannot create the keyboard hook's wake-up pipe");
        }
        // Started last, since the thread uses the members set up above.
        thread_ = std::thread([this] { run(); });
    }

    ~RawKeyListener() override {
        // The flag is set before the byte is written, so the woken thread finds it. poll() has no
        // timeout; without the byte, join() could wait until the next X event.
        stop_ = true;
        const char byte = 0;
        [[maybe_unused]] const auto written = write(wake_[1], &byte, 1);
        thread_.join();
        close(wake_[0]);
        close(wake_[1]);
    }

    bool on_listener_thread() const override {
        return std::this_thread::get_id() == thread_.get_id();
    }

  private:
    void run() {
        Display* display = connection_.display();
        while (!stop_) {
            // Events Xlib has already read into its queue do not make the socket readable, so the
            // queue is emptied before poll() sleeps.
            while (!stop_ && XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                handle(event);
            }
            std::array<pollfd, 2> fds{
                {{ConnectionNumber(display), POLLIN, 0}, {wake_[0], POLLIN, 0}}};
            if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) {
                return;
            }
            if (fds[1].revents != 0) {
                char buffer[16];
                while (read(wake_[0], buffer, sizeof buffer) > 0) {
                }
            }
        }
    }

    void handle(XEvent& event) {
        Display* display = connection_.display();
        if (event.type == GenericEvent && event.xcookie.extension == xi_opcode_) {
            if (XGetEventData(display, &event.xcookie)) {
                const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
                const auto code = static_cast<unsigned>(raw->detail);
                // Only a press needs the keymap, hence the bounds check here; a release passes on
                // just its code.
                if (event.xcookie.evtype == XI_RawKeyPress && code < keymap_.size()) {
                    hook_.key_down(code, keymap_[code]);
                } else if (event.xcookie.evtype == XI_RawKeyRelease) {
                    hook_.key_up(code);
                }
                XFreeEventData(display, &event.xcookie);
            }
        } else if (event.type == MappingNotify) {
            // Refreshes Xlib's own cached mapping; keymap_ is reloaded only for keyboard changes,
            // not for modifier or pointer ones.
            XRefreshKeyboardMapping(&event.xmapping);
            if (event.xmapping.request == MappingKeyboard) {
                load_keymap();
            }
        } else if (xkb_event_base_ >= 0 && event.type == xkb_event_base_) {
            const auto& xkb = reinterpret_cast<const XkbAnyEvent&>(event);
            if (xkb.xkb_type == XkbMapNotify || xkb.xkb_type == XkbNewKeyboardNotify) {
                load_keymap();
            }
        }
    }

    // The meaning of every key code under the current keyboard mapping.
    void load_keymap() {
        Display* display = connection_.display();
        int min_code = 0;
        int max_code = 0;
        XDisplayKeycodes(display, &min_code, &max_code);
        int per_code = 0;
        KeySym* syms = XGetKeyboardMapping(display, static_cast<KeyCode>(min_code),
                                           max_code - min_code + 1, &per_code);
        // Clearing first leaves default entries for codes outside the server's range, or for all
        // codes if the query failed.
        keymap_.fill({});
        if (syms == nullptr) {
            return;
        }
        for (int code = min_code; code <= max_code && code < static_cast<int>(keymap_.size());
             ++code) {
            // The table is flat, with per_code keysyms for each code: with min_code 8 and per_code
            // 7, code 10 starts at index 14.
            keymap_[static_cast<std::size_t>(code)] =
                key_info(syms + (code - min_code) * per_code, per_code);
        }
        XFree(syms);
    }

    // Keys already down when listening starts, so that their releases and the modifiers they
    // hold are counted right.
    void seed_held_keys() {
        // One bit per key code, 256 in all: code 38 is bit 6 of byte 4.
        char bits[32] = {};
        XQueryKeymap(connection_.display(), bits);
        std::vector<std::pair<unsigned, KeyInfo>> held;
        for (unsigned code = 0; code < 256; ++code) {
            if ((static_cast<unsigned char>(bits[code / 8]) >> (code % 8)) & 1u) {
                held.emplace_back(code, keymap_[code]);
            }
        }
        hook_.reset_keys(held);
    }

    X11KeyboardHook& hook_;
    Connection connection_;
    int xi_opcode_ = 0;
    int xkb_event_base_ = -1;
    // Filled by the constructor before the thread starts and touched only by that thread
    // afterwards, so it has no lock.
    std::array<KeyInfo, 256> keymap_{};
    std::array<int, 2> wake_{-1, -1};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

X11KeyboardHook::~X11KeyboardHook() {
    // Called here because overrides of this class no longer apply once a base destructor runs.
    shutdown();
}

std::unique_ptr<KeyboardHookBase::Listener> X11KeyboardHook::start_listener() {
    return std::make_unique<RawKeyListener>(*this);
}

}  // namespace parlomi::platform::x11
