/*
 * Translates between the program's keys and Windows virtual-key codes in both directions. Function
 * keys, letters and digits are computed from their distance to the first of their range; the
 * remaining named keys come from one table that both directions search. Modifiers travel
 * separately, as bits rather than keys.
 */
#include "win_keys.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <array>

namespace parlomi::platform::win {
namespace {

struct VirtualKey {
    unsigned short vk;
    Key key;
};

// Each code and each key appears once, so the lookups invert each other. The array size must match
// the number of entries, since missing ones would be zero-filled.
constexpr std::array<VirtualKey, 21> kNamed{{
    {VK_ESCAPE, Key::Escape},     {VK_SPACE, Key::Space},     {VK_RETURN, Key::Enter},
    {VK_TAB, Key::Tab},           {VK_BACK, Key::Backspace},  {VK_DELETE, Key::Delete},
    {VK_INSERT, Key::Insert},     {VK_HOME, Key::Home},       {VK_END, Key::End},
    {VK_PRIOR, Key::PageUp},      {VK_NEXT, Key::PageDown},   {VK_UP, Key::Up},
    {VK_DOWN, Key::Down},         {VK_LEFT, Key::Left},       {VK_RIGHT, Key::Right},
    {VK_CAPITAL, Key::CapsLock},  {VK_PAUSE, Key::Pause},     {VK_SNAPSHOT, Key::PrintScreen},
    {VK_SCROLL, Key::ScrollLock}, {VK_NUMLOCK, Key::NumLock}, {VK_APPS, Key::Menu},
}};

// This and index_in rely on the enumerators of a range being consecutive and in the order of the
// virtual-key codes.
Key offset(Key first, unsigned n) {
    return static_cast<Key>(static_cast<unsigned>(first) + n);
}

unsigned index_in(Key key, Key first) {
    return static_cast<unsigned>(key) - static_cast<unsigned>(first);
}

}  // namespace

unsigned short virtual_key_of(Key key) {
    if (key >= Key::F1 && key <= Key::F24) {
        // For example F5 is 4 past F1, giving VK_F1 + 4.
        return static_cast<unsigned short>(VK_F1 + index_in(key, Key::F1));
    }
    if (key >= Key::A && key <= Key::Z) {
        return static_cast<unsigned short>('A' + index_in(key, Key::A));
    }
    if (key >= Key::Digit0 && key <= Key::Digit9) {
        return static_cast<unsigned short>('0' + index_in(key, Key::Digit0));
    }
    for (const auto& entry : kNamed) {
        if (entry.key == key) {
            return entry.vk;
        }
    }
    return 0;
}

// Takes exactly one modifier bit; a combination of bits matches no case and gives 0. The Windows
// key has no side-neutral code, so the left one is used.
unsigned short modifier_virtual_key(unsigned modifier) {
    switch (modifier) {
        case ModCtrl:
            return VK_CONTROL;
        case ModAlt:
            return VK_MENU;
        case ModShift:
            return VK_SHIFT;
        case ModWin:
            return VK_LWIN;
        default:
            return 0;
    }
}

// A modifier yields NoKey with its bit, another known key yields itself with no bits, and an
// unknown code yields a default KeyInfo. Numeric keypad digits have codes of their own and fall
// into the last group.
KeyInfo key_info(unsigned vk) {
    switch (vk) {
        case VK_CONTROL:
        case VK_LCONTROL:
        case VK_RCONTROL:
            return {Key::NoKey, ModCtrl};
        case VK_MENU:
        case VK_LMENU:
        case VK_RMENU:
            return {Key::NoKey, ModAlt};
        case VK_SHIFT:
        case VK_LSHIFT:
        case VK_RSHIFT:
            return {Key::NoKey, ModShift};
        case VK_LWIN:
        case VK_RWIN:
            return {Key::NoKey, ModWin};
        default:
            break;
    }
    if (vk >= VK_F1 && vk <= VK_F24) {
        return {offset(Key::F1, vk - VK_F1), 0};
    }
    if (vk >= 'A' && vk <= 'Z') {
        return {offset(Key::A, vk - 'A'), 0};
    }
    if (vk >= '0' && vk <= '9') {
        return {offset(Key::Digit0, vk - '0'), 0};
    }
    for (const auto& entry : kNamed) {
        if (entry.vk == vk) {
            return {entry.key, 0};
        }
    }
    return {};
}

// The navigation keys share scan codes with the numeric keypad, and the flag tells them apart.
// VK_CONTROL, VK_MENU and VK_RETURN are absent, so they are sent as the left modifiers and the
// main Enter key.
bool is_extended(unsigned short vk) {
    switch (vk) {
        case VK_INSERT:
        case VK_DELETE:
        case VK_HOME:
        case VK_END:
        case VK_PRIOR:
        case VK_NEXT:
        case VK_UP:
        case VK_DOWN:
        case VK_LEFT:
        case VK_RIGHT:
        case VK_RCONTROL:
        case VK_RMENU:
        case VK_LWIN:
        case VK_RWIN:
        case VK_APPS:
        case VK_SNAPSHOT:
        case VK_NUMLOCK:
            return true;
        default:
            return false;
    }
}

}  // namespace parlomi::platform::win
