#pragma once
// The facilities of the operating system, one interface each, and the factory functions that
// return this system's implementation. The system is chosen at build time in this folder's
// CMakeLists.txt; the definitions live in src/platform/<system>/platform_<system>.cpp.
//
// Adding a facility: an interface header in this folder, an implementation in each system
// folder, a factory function below (defined in each platform_<system>.cpp), and the new source
// files in the system lists of CMakeLists.txt.

#include "clipboard.h"
#include "key_synthesizer.h"
#include "keyboard_hook.h"
#include "platform_error.h"
#include "window_focus.h"

#include <memory>

namespace parlomi::platform {

// The process-wide keyboard hook. Registering the first hotkey connects it to the system.
KeyboardHook& keyboard_hook();

// Key synthesis; connects to the system on first use (errors are thrown then).
std::unique_ptr<KeySynthesizer> make_key_synthesizer();

// The system's clipboard without Qt. A Qt GUI process uses make_clipboard() from
// src/platform/qt/app_clipboard.h instead, which picks Qt's clipboard there.
std::unique_ptr<Clipboard> make_native_clipboard();

// The focused window, and giving the focus back; connects to the system at once (errors are
// thrown then).
std::unique_ptr<WindowFocus> make_window_focus();

}  // namespace parlomi::platform
