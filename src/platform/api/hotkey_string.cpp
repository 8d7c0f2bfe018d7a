/*
 * Turns hotkey strings into Hotkey values and back. Parsing cuts the text at each "+", normalises
 * every piece and looks it up; formatting reads the same modifier and key tables the other way.
 * Aliases are consulted only when parsing, so "Control+PgUp" comes back as "ctrl+page up".
 * Letters, digits and function keys are computed from positions in the Key enum, so its order
 * matters here.
 */
#include "hotkey_string.h"

#include "platform_error.h"

#include <array>
#include <utility>
#include <vector>

namespace parlomi::platform {
namespace {

struct NamedKey {
    std::string_view name;
    Key key;
};

// The array size has to match the rows: a spare element would have an empty name and Key::NoKey.
constexpr std::array<NamedKey, 21> kNamedKeys{{
    {"esc", Key::Escape},
    {"space", Key::Space},
    {"enter", Key::Enter},
    {"tab", Key::Tab},
    {"backspace", Key::Backspace},
    {"delete", Key::Delete},
    {"insert", Key::Insert},
    {"home", Key::Home},
    {"end", Key::End},
    {"page up", Key::PageUp},
    {"page down", Key::PageDown},
    {"up", Key::Up},
    {"down", Key::Down},
    {"left", Key::Left},
    {"right", Key::Right},
    {"caps lock", Key::CapsLock},
    {"pause", Key::Pause},
    {"print screen", Key::PrintScreen},
    {"scroll lock", Key::ScrollLock},
    {"num lock", Key::NumLock},
    {"menu", Key::Menu},
}};

struct NamedModifier {
    std::string_view name;
    unsigned modifier;
};

// This order is the one format_hotkey_string writes, so "shift+ctrl+a" comes back as
// "ctrl+shift+a".
constexpr std::array<NamedModifier, 4> kModifiers{{
    {"ctrl", ModCtrl},
    {"alt", ModAlt},
    {"shift", ModShift},
    {"win", ModWin},
}};

// Other spellings that key-sequence recorders and users commonly write.
constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kAliases{{
    {"control", "ctrl"},
    {"escape", "esc"},
    {"return", "enter"},
    {"del", "delete"},
    {"ins", "insert"},
    {"pgup", "page up"},
    {"pgdn", "page down"},
    {"windows", "win"},
    {"super", "win"},
    {"print", "print screen"},
}};

// Valid only inside a run of consecutive enumerators: Key::A plus 2 is Key::C.
Key offset(Key first, int n) {
    return static_cast<Key>(static_cast<int>(first) + n);
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Lower case, no blanks at either end, inner runs of blanks collapsed to one space.
std::string normalise(std::string_view raw) {
    std::string out;
    bool pending_blank = false;
    for (char c : raw) {
        if (is_blank(c)) {
            // Leading blanks leave this false, and trailing ones set it with no character after
            // them to write the space: "  Page   Up " gives "page up".
            pending_blank = !out.empty();
            continue;
        }
        if (pending_blank) {
            out += ' ';
            pending_blank = false;
        }
        out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return out;
}

// The key a name stands for: a modifier bit in `modifier`, or a key; false when unknown.
bool lookup(std::string_view name, unsigned& modifier, Key& key) {
    // One pass only, so an alias must map to a name in the tables below, not to another alias.
    for (const auto& [alias, canonical] : kAliases) {
        if (name == alias) {
            name = canonical;
            break;
        }
    }
    for (const auto& m : kModifiers) {
        if (name == m.name) {
            modifier = m.modifier;
            return true;
        }
    }
    for (const auto& k : kNamedKeys) {
        if (name == k.name) {
            key = k.key;
            return true;
        }
    }
    if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z') {
        key = offset(Key::A, name[0] - 'a');
        return true;
    }
    if (name.size() == 1 && name[0] >= '0' && name[0] <= '9') {
        key = offset(Key::Digit0, name[0] - '0');
        return true;
    }
    // A lone "f" has already been taken as the letter above.
    if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f') {
        int n = 0;
        for (char c : name.substr(1)) {
            if (c < '0' || c > '9') {
                return false;
            }
            n = n * 10 + (c - '0');
        }
        // Refusing a leading zero leaves each function key one spelling: "f12" is F1 plus 11,
        // while "f01" is unknown.
        if (n >= 1 && n <= 24 && name[1] != '0') {
            key = offset(Key::F1, n - 1);
            return true;
        }
    }
    return false;
}

}  // namespace

Hotkey parse_hotkey(std::string_view text) {
    const std::string quoted = "'" + std::string(text) + "'";
    if (normalise(text).empty()) {
        throw Error("empty hotkey " + quoted);
    }
    Hotkey hotkey;
    std::string main_name;
    std::size_t start = 0;
    while (true) {
        const std::size_t plus = text.find('+', start);
        // After the last "+", plus is npos and the oversized length is cut to the end of the text.
        // For "ctrl+" the last piece starts at the very end and is empty, which throws below.
        const std::string name = normalise(text.substr(start, plus - start));
        if (name.empty()) {
            throw Error("empty key name in hotkey " + quoted);
        }
        // lookup() sets only one of these two, so a modifier still 0 afterwards means that a key
        // was found.
        unsigned modifier = 0;
        Key key = Key::NoKey;
        if (!lookup(name, modifier, key)) {
            throw Error("unknown key name '" + name + "' in hotkey " + quoted);
        }
        if (modifier != 0) {
            hotkey.modifiers |= modifier;
        } else if (hotkey.key != Key::NoKey && hotkey.key != key) {
            // Only a different second key gets here; "a+A" names the same key twice and passes, as
            // does a repeated modifier.
            throw Error("hotkey " + quoted + " holds two keys that are not modifiers: '" +
                        main_name + "' and '" + name + "'");
        } else {
            hotkey.key = key;
            main_name = name;
        }
        if (plus == std::string_view::npos) {
            break;
        }
        start = plus + 1;
    }
    return hotkey;
}

std::string_view key_name(Key key) {
    // Filled in enum order from F1, so a key's distance from F1 is its index: Key::A is 24 past F1
    // and finds "a". Being static, the strings outlive the views returned to callers.
    static const std::vector<std::string> generated = [] {
        std::vector<std::string> names;
        for (int i = 1; i <= 24; ++i) {
            names.push_back("f" + std::to_string(i));
        }
        for (char c = 'a'; c <= 'z'; ++c) {
            names.emplace_back(1, c);
        }
        for (char c = '0'; c <= '9'; ++c) {
            names.emplace_back(1, c);
        }
        return names;
    }();
    const int index = static_cast<int>(key) - static_cast<int>(Key::F1);
    if (key == Key::NoKey) {
        return {};
    }
    // Key::Escape and the keys after it lie 60 or more past F1, beyond the generated names, and
    // are found in kNamedKeys.
    if (index >= 0 && index < static_cast<int>(generated.size())) {
        return generated[static_cast<std::size_t>(index)];
    }
    for (const auto& k : kNamedKeys) {
        if (k.key == key) {
            return k.name;
        }
    }
    return {};
}

std::string format_hotkey_string(const Hotkey& hotkey) {
    std::string out;
    for (const auto& m : kModifiers) {
        if (hotkey.modifiers & m.modifier) {
            out += out.empty() ? "" : "+";
            out += m.name;
        }
    }
    if (hotkey.key != Key::NoKey) {
        out += out.empty() ? "" : "+";
        out += key_name(hotkey.key);
    }
    return out;
}

}  // namespace parlomi::platform
