/*
 * Builds the text of an XKB keymap in which each wanted keysym has a key of its own, and turns
 * characters into such keysyms. make_keymap_text puts the four modifiers first, adds the other
 * keysyms without repeats, and numbers the keys by their place in that order; code_of records the
 * code to send for each.
 */
#include "xkb_keymap_text.h"

#include "platform_error.h"

#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <array>
#include <string_view>

namespace parlomi::platform::wayland {

std::uint32_t keysym_of_character(char32_t character) {
    if (character == U'\n') {
        return XKB_KEY_Return;
    }
    if (character == U'\t') {
        return XKB_KEY_Tab;
    }
    // Control characters other than newline and tab give 0, which type_text takes as nothing to
    // type.
    if (character < 0x20 || (character >= 0x7f && character < 0xa0)) {
        return 0;
    }
    return xkb_utf32_to_keysym(static_cast<std::uint32_t>(character));
}

KeymapText make_keymap_text(const std::vector<std::uint32_t>& keysyms) {
    struct ModifierKey {
        std::uint32_t keysym;
        std::string_view map;
    };
    constexpr std::array<ModifierKey, 4> kModifiers{{
        {XKB_KEY_Control_L, "Control"},
        {XKB_KEY_Shift_L, "Shift"},
        {XKB_KEY_Alt_L, "Mod1"},
        {XKB_KEY_Super_L, "Mod4"},
    }};
    KeymapText map;
    std::vector<std::uint32_t> order;
    for (const ModifierKey& modifier : kModifiers) {
        order.push_back(modifier.keysym);
    }
    for (std::uint32_t keysym : keysyms) {
        bool known = false;
        for (std::uint32_t seen : order) {
            known = known || seen == keysym;
        }
        if (!known) {
            order.push_back(keysym);
        }
    }
    std::string codes;
    std::string symbols;
    for (std::size_t i = 0; i < order.size(); ++i) {
        // The modifiers take 9 to 12, so the first other keysym becomes <K13> and is sent as code
        // 5. With 200 more keys the last is 212, within X11's limit of 255.
        const std::uint32_t xkb_code = static_cast<std::uint32_t>(i) + 9;  // evdev code i + 1
        char name[64];
        if (xkb_keysym_get_name(order[i], name, sizeof name) <= 0) {
            throw Error("no key name for keysym " + std::to_string(order[i]));
        }
        const std::string key = "<K" + std::to_string(xkb_code) + ">";
        codes += "    " + key + " = " + std::to_string(xkb_code) + ";\n";
        symbols += "    key " + key + " { [ " + name + " ] };\n";
        map.code_of[order[i]] = xkb_code - 8;
    }
    // Relies on the modifiers standing first in order, so that index i names the same key here as
    // above.
    for (std::size_t i = 0; i < kModifiers.size(); ++i) {
        symbols += "    modifier_map " + std::string(kModifiers[i].map) + " { <K" +
                   std::to_string(i + 9) + "> };\n";
    }
    map.text =
        "xkb_keymap {\n"
        "  xkb_keycodes \"parlomi\" {\n    minimum = 8;\n    maximum = " +
        std::to_string(order.size() + 9) + ";\n" + codes +
        "  };\n"
        "  xkb_types \"parlomi\" { include \"complete\" };\n"
        "  xkb_compatibility \"parlomi\" { include \"complete\" };\n"
        "  xkb_symbols \"parlomi\" {\n" +
        symbols + "  };\n};\n";
    return map;
}

}  // namespace parlomi::platform::wayland
