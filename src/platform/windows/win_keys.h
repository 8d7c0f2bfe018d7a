#pragma once
// Named keys and modifiers in Windows virtual-key codes.

#include "key_tracker.h"

namespace parlomi::platform::win {

// The virtual-key code that synthesis presses for a key; 0 for Key::NoKey.
unsigned short virtual_key_of(Key key);

// The virtual-key code of a modifier bit (VK_CONTROL for ModCtrl).
unsigned short modifier_virtual_key(unsigned modifier);

// What a virtual-key code from the low-level hook means (left and right modifiers both count).
KeyInfo key_info(unsigned virtual_key);

// Whether a key must be sent with KEYEVENTF_EXTENDEDKEY (the navigation block, right-hand
// modifiers, the Windows and menu keys).
bool is_extended(unsigned short virtual_key);

}  // namespace parlomi::platform::win
