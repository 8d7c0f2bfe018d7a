#pragma once
// The keyboard description a virtual keyboard uploads: XKB's text form with one key per keysym,
// so that any character is typed as the keysym it is, whatever the user's own layout. The four
// modifier keys always come first, each in its modifier's map.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace parlomi::platform::wayland {

// Bits of the real modifiers in a key's modifier state (XKB's Shift, Control, Mod1, Mod4).
constexpr std::uint32_t kShiftMask = 1u << 0;
constexpr std::uint32_t kControlMask = 1u << 2;
constexpr std::uint32_t kAltMask = 1u << 3;
constexpr std::uint32_t kSuperMask = 1u << 6;

struct KeymapText {
    std::string text;
    // The evdev code (XKB key code minus 8) of every keysym on the map, the modifiers included.
    std::map<std::uint32_t, std::uint32_t> code_of;
};

// A map of the modifier keys (Control_L, Shift_L, Alt_L, Super_L) and then `keysyms` (each
// once, in their order). Throws platform::Error for a keysym without a name.
KeymapText make_keymap_text(const std::vector<std::uint32_t>& keysyms);

// The keysym a character is typed as: Return for "\n", Tab for "\t", 0 for any other control
// character (they are not typed), the character's own keysym for the rest.
std::uint32_t keysym_of_character(char32_t character);

}  // namespace parlomi::platform::wayland
