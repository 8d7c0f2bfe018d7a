#pragma once
// Hotkey strings: key names in lower case joined by "+", such as "f8", "ctrl+alt+r" or
// "caps lock". A combination is a set of modifiers (ctrl, alt, shift, win; the left and the right
// key both count) and at most one other key. A string of modifiers alone ("ctrl+shift") names the
// moment those modifiers, and no others, are held together.

#include <cstdint>
#include <string>
#include <string_view>

namespace parlomi::platform {

// clang-format off
enum class Key : std::uint8_t {
    NoKey,
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
    F13, F14, F15, F16, F17, F18, F19, F20, F21, F22, F23, F24,
    A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
    Digit0, Digit1, Digit2, Digit3, Digit4, Digit5, Digit6, Digit7, Digit8, Digit9,
    Escape, Space, Enter, Tab, Backspace, Delete, Insert, Home, End, PageUp, PageDown,
    Up, Down, Left, Right, CapsLock, Pause, PrintScreen, ScrollLock, NumLock, Menu,
};
// clang-format on

// Modifier bits; a combination holds any of them or'ed together.
enum Modifier : unsigned {
    ModCtrl = 1u << 0,
    ModAlt = 1u << 1,
    ModShift = 1u << 2,
    ModWin = 1u << 3,
};

struct Hotkey {
    unsigned modifiers = 0;  // the modifiers that must be held, and no others
    Key key = Key::NoKey;    // NoKey: the combination consists of modifiers only

    bool operator==(const Hotkey&) const = default;
};

// Parses a hotkey string. Names are matched without regard to case and to blanks around them.
// Throws platform::Error naming the offending key for an unknown name, an empty name, or a
// second key that is not a modifier.
Hotkey parse_hotkey(std::string_view text);

// The canonical name of a key ("f8", "page up"); "" for Key::NoKey.
std::string_view key_name(Key key);

// The canonical string of a combination, modifiers first: "ctrl+alt+r".
std::string format_hotkey_string(const Hotkey& hotkey);

}  // namespace parlomi::platform
