#pragma once
// The facilities of the operating system, one interface each, and the factory functions that
// return this system's implementation. The system is chosen at build time in this folder's
// CMakeLists.txt; the definitions live in src/platform/<system>/platform_<system>.cpp. On Linux
// the implementation of each facility is chosen at run time by what the session offers (an X11
// display, or a Wayland compositor and the protocols it has), in platform_linux.cpp alone.
//
// Adding a facility: an interface header in this folder, an implementation in each system
// folder, a factory function below (defined in each platform_<system>.cpp), and the new source
// files in the system lists of CMakeLists.txt.

#include "clipboard.h"
#include "delivery_obstacle.h"
#include "key_synthesizer.h"
#include "keyboard_hook.h"
#include "microphone_catalog.h"
#include "overlay_surface.h"
#include "platform_error.h"
#include "state_folder.h"
#include "window_focus.h"

#include <memory>
#include <string>

namespace parlomi::platform {

// How the desktop lets the user bind a key to a command, for a session without global hotkeys.
enum class KeyBindings {
    None,              // not needed: the session has global hotkeys
    CompositorConfig,  // the compositor's configuration file (wlroots compositors: bindsym)
    DesktopSettings,   // the desktop's keyboard settings (custom shortcuts)
};

// What this session offers, found once on the first call. Any thread.
struct SessionFacilities {
    bool wayland = false;  // a Wayland compositor answers (WAYLAND_DISPLAY)
    // How keyboard_hook() watches keys ("X11 keyboard"); empty when the session lets no
    // application watch keys: a key binding of the desktop runs `parlomi --toggle` instead.
    std::string hotkey;
    // How text reaches the focused window ("virtual keyboard + clipboard").
    std::string text;
    // Whether make_native_clipboard() serves this session better than a toolkit's clipboard.
    bool native_clipboard = false;
    // Whether a paste can work: false on a Wayland desktop without a clipboard of our own
    // (GNOME), where a toolkit's clipboard takes nothing from an application without a focused
    // window; text is typed there instead.
    bool paste_works = true;
    // Whether the compositor places overlay surfaces (zwlr_layer_shell_v1).
    bool layer_shell = false;
    KeyBindings key_bindings = KeyBindings::None;
};
const SessionFacilities& session_facilities();

// Why this process has no desktop to show windows on, or empty when it has one: on Linux no
// display is named in the environment (DISPLAY, WAYLAND_DISPLAY); Windows always has one.
std::string missing_desktop_session();

// The process-wide keyboard hook. Registering the first hotkey connects it to the system.
KeyboardHook& keyboard_hook();

// Key synthesis; connects to the system on first use (errors are thrown then).
std::unique_ptr<KeySynthesizer> make_key_synthesizer();

// The system's clipboard without Qt. A Qt GUI process uses make_clipboard() from
// src/platform/qt/app_clipboard.h instead, which picks Qt's clipboard there.
std::unique_ptr<Clipboard> make_native_clipboard();

// A surface for the status pill that the window system places above every window without
// focus; null where it has none (X11, Windows and Wayland compositors without a layer shell
// use a top-level window).
std::unique_ptr<OverlaySurface> make_overlay_surface();

// The sound server's microphones (PulseAudio, or PipeWire through its PulseAudio server), or
// null where the audio library's own device names are the microphones' names (Windows).
std::unique_ptr<MicrophoneCatalog> make_microphone_catalog();

// The focused window, and giving the focus back; connects to the system at once (errors are
// thrown then).
std::unique_ptr<WindowFocus> make_window_focus();

}  // namespace parlomi::platform
