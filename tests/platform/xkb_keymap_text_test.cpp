// The keymaps a virtual keyboard uploads, compiled by libxkbcommon as a compositor compiles
// them: every keysym sits on the key code it was given, the modifier keys carry their
// modifiers, and typed characters map to the keysyms they are.

#include "xkb_keymap_text.h"
#include "platform_error.h"

#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace parlomi::platform::wayland {
namespace {

struct KeymapDeleter {
    void operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }
};
struct ContextDeleter {
    void operator()(xkb_context* context) const { xkb_context_unref(context); }
};
struct StateDeleter {
    void operator()(xkb_state* state) const { xkb_state_unref(state); }
};

TEST(XkbKeymapText, CompilesWithEveryKeysymOnItsKey) {
    std::vector<std::uint32_t> keysyms{XKB_KEY_a, XKB_KEY_v, XKB_KEY_Return, XKB_KEY_Tab};
    for (char32_t c : {U'\u00e9', U'\u2014', U'\u65e5', U'\U0001F600', U'A'}) {
        keysyms.push_back(keysym_of_character(c));
    }
    keysyms.push_back(XKB_KEY_a);  // twice: one key
    const KeymapText map = make_keymap_text(keysyms);
    EXPECT_EQ(map.code_of.size(), 4u + keysyms.size() - 1);

    std::unique_ptr<xkb_context, ContextDeleter> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
    ASSERT_NE(context, nullptr);
    std::unique_ptr<xkb_keymap, KeymapDeleter> keymap(xkb_keymap_new_from_string(
        context.get(), map.text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS));
    ASSERT_NE(keymap, nullptr) << map.text;
    std::unique_ptr<xkb_state, StateDeleter> state(xkb_state_new(keymap.get()));
    for (const auto& [keysym, code] : map.code_of) {
        EXPECT_EQ(xkb_state_key_get_one_sym(state.get(), code + 8), keysym) << code;
    }
    // Ctrl held by its key: the state reports the Control modifier.
    xkb_state_update_key(state.get(), map.code_of.at(XKB_KEY_Control_L) + 8, XKB_KEY_DOWN);
    EXPECT_EQ(
        xkb_state_mod_name_is_active(state.get(), XKB_MOD_NAME_CTRL, XKB_STATE_MODS_DEPRESSED), 1);
    EXPECT_EQ(xkb_state_serialize_mods(state.get(), XKB_STATE_MODS_DEPRESSED), kControlMask);
    // A character types as itself.
    char text[16] = {};
    xkb_state_update_key(state.get(), map.code_of.at(XKB_KEY_Control_L) + 8, XKB_KEY_UP);
    xkb_state_key_get_utf8(state.get(), map.code_of.at(keysym_of_character(U'\u65e5')) + 8, text,
                           sizeof text);
    EXPECT_STREQ(text, "\u65e5");
}

TEST(XkbKeymapText, ControlCharactersOtherThanNewlineAndTabAreNotTyped) {
    EXPECT_EQ(keysym_of_character(U'\n'), static_cast<std::uint32_t>(XKB_KEY_Return));
    EXPECT_EQ(keysym_of_character(U'\t'), static_cast<std::uint32_t>(XKB_KEY_Tab));
    for (char32_t c : {U'\0', U'\r', U'\x1b', U'\x7f', U'\x85'}) {
        EXPECT_EQ(keysym_of_character(c), 0u) << static_cast<unsigned>(c);
    }
    EXPECT_EQ(keysym_of_character(U'a'), static_cast<std::uint32_t>(XKB_KEY_a));
    EXPECT_EQ(keysym_of_character(U'\u00e9'), static_cast<std::uint32_t>(XKB_KEY_eacute));
}

}  // namespace
}  // namespace parlomi::platform::wayland
