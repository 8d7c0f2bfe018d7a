/*
 * Translates between the program's Key values and X keysyms in both directions, using two constant
 * tables for named keys and modifiers and plain arithmetic for F keys, letters and digits.
 * keysyms_of and modifier_keysym go from key to keysym; key_info goes back, from the keysyms of
 * one key code. The order of the table rows is part of the behaviour, because lookups walk them
 * from the top. No function here needs a display connection.
 */
#include "x11_keys.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <utility>

namespace parlomi::platform::x11 {
namespace {

// The sum names the right key only while the enumerators after `first` are consecutive: Key::A and
// 2 give Key::C.
Key offset(Key first, unsigned long n) {
    return static_cast<Key>(static_cast<unsigned long>(first) + n);
}

struct KeysymKey {
    KeySym keysym;
    Key key;
};

// Named keys, synthesis keysym first for each key.
constexpr std::array<KeysymKey, 33> kNamed{{
    {XK_Escape, Key::Escape},
    {XK_space, Key::Space},
    {XK_Return, Key::Enter},
    {XK_KP_Enter, Key::Enter},
    {XK_Tab, Key::Tab},
    {XK_ISO_Left_Tab, Key::Tab},
    {XK_BackSpace, Key::Backspace},
    {XK_Delete, Key::Delete},
    {XK_KP_Delete, Key::Delete},
    {XK_Insert, Key::Insert},
    {XK_KP_Insert, Key::Insert},
    {XK_Home, Key::Home},
    {XK_KP_Home, Key::Home},
    {XK_End, Key::End},
    {XK_KP_End, Key::End},
    {XK_Prior, Key::PageUp},
    {XK_KP_Prior, Key::PageUp},
    {XK_Next, Key::PageDown},
    {XK_KP_Next, Key::PageDown},
    {XK_Up, Key::Up},
    {XK_KP_Up, Key::Up},
    {XK_Down, Key::Down},
    {XK_KP_Down, Key::Down},
    {XK_Left, Key::Left},
    {XK_KP_Left, Key::Left},
    {XK_Right, Key::Right},
    {XK_KP_Right, Key::Right},
    {XK_Caps_Lock, Key::CapsLock},
    {XK_Pause, Key::Pause},
    {XK_Print, Key::PrintScreen},
    {XK_Scroll_Lock, Key::ScrollLock},
    {XK_Num_Lock, Key::NumLock},
    {XK_Menu, Key::Menu},
}};

struct KeysymModifier {
    KeySym keysym;
    unsigned modifier;
};

// modifier_keysym returns the first row that matches, so each left-hand key stands before its
// right-hand twin, and Alt before Meta. The Meta rows therefore count only when key_info reads a
// key.
constexpr std::array<KeysymModifier, 10> kModifiers{{
    {XK_Control_L, ModCtrl},
    {XK_Control_R, ModCtrl},
    {XK_Alt_L, ModAlt},
    {XK_Alt_R, ModAlt},
    {XK_Meta_L, ModAlt},
    {XK_Meta_R, ModAlt},
    {XK_Shift_L, ModShift},
    {XK_Shift_R, ModShift},
    {XK_Super_L, ModWin},
    {XK_Super_R, ModWin},
}};

}  // namespace

// The three ranges are computed, so Key::F5 gives XK_F1 + 4, which is XK_F5, and letters give
// their lower-case keysym. A key outside the ranges and the table gives an empty list, so check
// for that before taking the first element.
std::vector<KeySym> keysyms_of(Key key) {
    const auto k = static_cast<unsigned long>(key);
    if (key >= Key::F1 && key <= Key::F24) {
        return {XK_F1 + (k - static_cast<unsigned long>(Key::F1))};
    }
    if (key >= Key::A && key <= Key::Z) {
        return {XK_a + (k - static_cast<unsigned long>(Key::A))};
    }
    if (key >= Key::Digit0 && key <= Key::Digit9) {
        return {XK_0 + (k - static_cast<unsigned long>(Key::Digit0))};
    }
    std::vector<KeySym> out;
    for (const auto& entry : kNamed) {
        if (entry.key == key) {
            out.push_back(entry.keysym);
        }
    }
    return out;
}

// The argument is compared whole: a combination such as ModCtrl | ModShift matches no row and
// gives NoSymbol.
KeySym modifier_keysym(unsigned modifier) {
    for (const auto& entry : kModifiers) {
        if (entry.modifier == modifier) {
            return entry.keysym;
        }
    }
    return NoSymbol;
}

KeyInfo key_info(const KeySym* keysyms, int count) {
    if (count <= 0) {
        return {};
    }
    const KeySym first = keysyms[0];
    for (const auto& entry : kModifiers) {
        if (entry.keysym == first) {
            return {Key::NoKey, entry.modifier};
        }
    }
    if (first >= XK_F1 && first <= XK_F24) {
        return {offset(Key::F1, first - XK_F1), 0};
    }
    for (const auto& entry : kNamed) {
        if (entry.keysym == first) {
            return {entry.key, 0};
        }
    }
    // The bound keeps the loop inside a mapping with fewer than four keysyms. On a key that maps
    // to Cyrillic_ef, Cyrillic_EF, a, A the first two match nothing and i = 2 gives Key::A.
    for (int i = 0; i < std::min(count, 4); ++i) {
        KeySym lower = NoSymbol;
        KeySym upper = NoSymbol;
        // Folding the case lets one range test serve both A and a. Digits have no case and come
        // back unchanged in `lower`.
        XConvertCase(keysyms[i], &lower, &upper);
        if (lower >= XK_a && lower <= XK_z) {
            return {offset(Key::A, lower - XK_a), 0};
        }
        if (lower >= XK_0 && lower <= XK_9) {
            return {offset(Key::Digit0, lower - XK_0), 0};
        }
    }
    return {};
}

}  // namespace parlomi::platform::x11
