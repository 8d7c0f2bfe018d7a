#pragma once
// Named keys and modifiers in X keysyms.

#include "key_tracker.h"

#include <X11/X.h>

#include <vector>

namespace parlomi::platform::x11 {

// The keysyms that count as `key`; the first is the one synthesis presses. Keypad twins count
// too ("home" is also the keypad's Home), as on Windows.
std::vector<KeySym> keysyms_of(Key key);

// The left-hand keysym of a modifier bit (Control_L for ModCtrl).
KeySym modifier_keysym(unsigned modifier);

// What a key code means to the hook, from its keysyms in the core keyboard mapping (group 1
// level 1, group 1 level 2, group 2 level 1, ...): modifiers and named keys by the first keysym,
// letters and digits by any of the first four, so that they are found on a key whatever the
// active group or shift level.
KeyInfo key_info(const KeySym* keysyms, int count);

}  // namespace parlomi::platform::x11
