// The platform layer of Linux. Each facility is chosen here, at run time, by what the session
// offers: a Wayland compositor's own protocols where it has them (the X11 ones reach only X11
// windows there), X11 otherwise (also under XWayland, for X11 windows).

#include "kglobalaccel_keyboard_hook.h"
#include "platform.h"
#include "portal_key_synthesizer.h"
#include "portal_keyboard_hook.h"
#include "pulse_microphone_catalog.h"
#include "wayland_client.h"
#include "wayland_clipboard.h"
#include "wayland_key_synthesizer.h"
#include "wayland_keyboard_hook.h"
#include "wayland_overlay_surface.h"
#include "wayland_window_focus.h"
#include "x11_clipboard.h"
#include "x11_key_synthesizer.h"
#include "x11_keyboard_hook.h"
#include "x11_window_focus.h"

#include <cstdlib>

namespace parlomi::platform {
namespace {

using wayland::WaylandClient;

// The seat is required as well, because the virtual keyboard protocol creates its keyboard for a
// seat. A null client gives false, so a caller may dereference the client after a true result.
bool has_virtual_keyboard(const WaylandClient* client) {
    return client != nullptr && client->globals().virtual_keyboard != nullptr &&
           client->globals().seat != nullptr;
}

// Both the protocol and a seat must be present; make_native_clipboard relies on a true result to
// dereference `client`.
bool has_data_control(const WaylandClient* client) {
    return client != nullptr && client->globals().data_control != nullptr &&
           client->globals().seat != nullptr;
}

}  // namespace

// Either variable is enough, and one set to an empty text counts as unset: DISPLAY="" with
// WAYLAND_DISPLAY="wayland-0" still gives the empty result that means a session is named. No
// connection is tried here.
std::string missing_desktop_session() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const bool named = (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
    return named ? std::string() : std::string("DISPLAY is not set");
}

// Worked out by the first call and kept for the life of the process, so a portal or service that
// appears later is not noticed. The labels are more than display text: keyboard_hook compares
// `hotkey` and make_key_synthesizer the start of `text`, so rewording one can change which class
// is used.
const SessionFacilities& session_facilities() {
    static const SessionFacilities facilities = [] {
        SessionFacilities found;
        const WaylandClient* client = WaylandClient::instance();
        if (client == nullptr) {
            found.hotkey = "X11 keyboard";
            found.text = "X11 keys + clipboard";
            return found;
        }
        found.wayland = true;
        // With neither service, `hotkey` keeps its initial value and keyboard_hook falls through
        // to WaylandKeyboardHook.
        if (wayland::PortalKeyboardHook::portal_version() > 0) {
            found.hotkey = "desktop portal";
        } else if (wayland::KGlobalAccelKeyboardHook::available()) {
            found.hotkey = "KDE global shortcuts";
        }
        found.layer_shell = client->globals().layer_shell != nullptr;
        found.native_clipboard = has_data_control(client);
        found.paste_works = found.native_clipboard;
        // The order is that of make_key_synthesizer: the virtual keyboard first, then the portal,
        // then X11 keys. The two must agree, or the label would describe another synthesizer than
        // the one made.
        if (has_virtual_keyboard(client)) {
            found.text =
                found.native_clipboard ? "virtual keyboard + clipboard" : "virtual keyboard";
            found.key_bindings = KeyBindings::CompositorConfig;
        } else if (wayland::PortalKeySynthesizer::portal_version() > 0) {
            found.text =
                found.native_clipboard ? "desktop portal keys + clipboard" : "desktop portal keys";
            found.key_bindings = KeyBindings::DesktopSettings;
        } else {
            found.text = "X11 keys (X11 windows only) + clipboard";
            found.key_bindings = KeyBindings::DesktopSettings;
        }
        return found;
    }();
    return facilities;
}

// Each hook is a static local, built when its branch is first reached; the reference stays good
// until the process ends, and the hooks not chosen are not constructed here.
KeyboardHook& keyboard_hook() {
    if (WaylandClient::instance() != nullptr) {
        // The desktop portal's shortcuts where the session bus has them, else KDE's shortcut
        // service, else a hook that says what to bind instead.
        const std::string& mechanism = session_facilities().hotkey;
        if (mechanism == "desktop portal") {
            static wayland::PortalKeyboardHook portal;
            return portal;
        }
        if (mechanism == "KDE global shortcuts") {
            static wayland::KGlobalAccelKeyboardHook kde;
            return kde;
        }
        static wayland::WaylandKeyboardHook hook;
        return hook;
    }
    static x11::X11KeyboardHook hook;
    return hook;
}

std::unique_ptr<KeySynthesizer> make_key_synthesizer() {
    WaylandClient* client = WaylandClient::instance();
    if (has_virtual_keyboard(client)) {
        return std::make_unique<wayland::WaylandKeySynthesizer>(*client);
    }
    // Matches both "desktop portal keys" and "desktop portal keys + clipboard".
    if (client != nullptr && session_facilities().text.rfind("desktop portal", 0) == 0) {
        return std::make_unique<wayland::PortalKeySynthesizer>();
    }
    return std::make_unique<x11::X11KeySynthesizer>();
}

std::unique_ptr<Clipboard> make_native_clipboard() {
    WaylandClient* client = WaylandClient::instance();
    if (has_data_control(client)) {
        return std::make_unique<wayland::WaylandClipboard>(*client);
    }
    return std::make_unique<x11::X11Clipboard>();
}

// Needs all three globals: without one of them, or without a client, the result is null and the
// caller has to do without this surface.
std::unique_ptr<OverlaySurface> make_overlay_surface() {
    WaylandClient* client = WaylandClient::instance();
    if (client != nullptr && client->globals().layer_shell != nullptr &&
        client->globals().compositor != nullptr && client->globals().shm != nullptr) {
        return std::make_unique<wayland::WaylandOverlaySurface>(*client);
    }
    return nullptr;
}

std::unique_ptr<MicrophoneCatalog> make_microphone_catalog() {
    return std::make_unique<linux_audio::PulseMicrophoneCatalog>();
}

std::unique_ptr<WindowFocus> make_window_focus() {
    if (WaylandClient::instance() != nullptr) {
        return std::make_unique<wayland::WaylandWindowFocus>();
    }
    return std::make_unique<x11::X11WindowFocus>();
}

}  // namespace parlomi::platform
