/*
 * Types by giving one virtual keyboard a made-to-order keymap and pressing its keys by code.
 * send_combination and type_text both turn their input into keysyms, let a new keyboard settle,
 * load a map holding those keysyms and look each code up in it. Requests to the keyboard go out
 * inside client.run, because VirtualKeyboard belongs to the connection's thread, while the sleeps
 * stay outside. The load has to come before the keys it serves, since a new map renumbers them.
 */
#include "wayland_key_synthesizer.h"

#include "hotkey_string.h"
#include "platform_error.h"
#include "utf8.h"
#include "wayland_client.h"
#include "x11_keys.h"
#include "xkb_keymap_text.h"

#include "virtual-keyboard-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <thread>
#include <vector>

namespace parlomi::platform::wayland {
namespace {

constexpr std::uint32_t kPressed = 1;   // WL_KEYBOARD_KEY_STATE_PRESSED
constexpr std::uint32_t kReleased = 0;  // WL_KEYBOARD_KEY_STATE_RELEASED
constexpr std::uint32_t kXkbV1 = 1;     // WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1
// Keys per uploaded map: a longer text is typed in parts, each with its own map.
constexpr std::size_t kKeysPerMap = 200;
// How long a freshly made keyboard is given before its first real key.
constexpr std::chrono::milliseconds kSettle{60};

// The process's one virtual keyboard. Only on the connection's thread.
class VirtualKeyboard {
  public:
    // Made on the first call, with that call's client; later calls get the same object whatever
    // they pass. If the constructor throws, the static stays unmade and the next call tries again.
    static VirtualKeyboard& get(WaylandClient& client) {
        static VirtualKeyboard keyboard(client);
        return keyboard;
    }

    bool fresh() const { return fresh_; }
    void settled() { fresh_ = false; }

    // Uploads a map with `keysyms` unless the current one has them all.
    void load(const std::vector<std::uint32_t>& keysyms) {
        // One missing keysym replaces the whole map. Every map holds the four modifiers, so a
        // combination of modifiers alone needs no new one.
        bool all = true;
        for (std::uint32_t keysym : keysyms) {
            all = all && map_.code_of.count(keysym) != 0;
        }
        if (all && !map_.text.empty()) {
            return;
        }
        upload(make_keymap_text(keysyms));
    }

    std::uint32_t code(std::uint32_t keysym) const {
        const auto it = map_.code_of.find(keysym);
        if (it == map_.code_of.end()) {
            throw Error("no key for keysym " + std::to_string(keysym));
        }
        return it->second;
    }

    void key(std::uint32_t code, std::uint32_t state) {
        zwp_virtual_keyboard_v1_key(keyboard_, now_ms(), code, state);
    }
    void modifiers(std::uint32_t depressed) {
        zwp_virtual_keyboard_v1_modifiers(keyboard_, depressed, 0, 0, 0);
    }

  private:
    explicit VirtualKeyboard(WaylandClient& client) {
        const Globals& globals = client.globals();
        if (globals.virtual_keyboard == nullptr || globals.seat == nullptr) {
            throw Error("this Wayland compositor offers no virtual keyboard");
        }
        keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(
            globals.virtual_keyboard, globals.seat);
        // The tap needs a map to find Shift in; an empty list still yields the modifier keys.
        upload(make_keymap_text({}));
        // The key the compositor may lose: a lone Shift tap.
        const std::uint32_t shift = code(0xffe1);  // Shift_L
        key(shift, kPressed);
        key(shift, kReleased);
        wl_display_roundtrip(client.display());
    }

    void upload(KeymapText map) {
        const int fd = ::memfd_create("parlomi-keymap", MFD_CLOEXEC);
        if (fd < 0) {
            throw Error("cannot make the keymap's file");
        }
        const std::string& text = map.text;
        const std::size_t size = text.size() + 1;  // with its terminating zero
        if (::write(fd, text.c_str(), size) != static_cast<ssize_t>(size)) {
            ::close(fd);
            throw Error("cannot write the keymap's file");
        }
        zwp_virtual_keyboard_v1_keymap(keyboard_, kXkbV1, fd, static_cast<std::uint32_t>(size));
        ::close(fd);  // the request carries its own copy
        // Taken over only once the request is made, so a throw above leaves map_ describing the
        // map still in use.
        map_ = std::move(map);
    }

    static std::uint32_t now_ms() {
        using namespace std::chrono;
        // Cut to 32 bits, so the time wraps about every 49.7 days.
        return static_cast<std::uint32_t>(
            duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }

    zwp_virtual_keyboard_v1* keyboard_ = nullptr;
    KeymapText map_;
    bool fresh_ = true;
};

// Looks at the keyboard on the connection's thread, which makes it if need be, but sleeps on the
// caller's. The first look clears the flag, so later calls do not wait.
void settle_if_fresh(WaylandClient& client) {
    bool fresh = false;
    client.run([&] {
        VirtualKeyboard& keyboard = VirtualKeyboard::get(client);
        fresh = keyboard.fresh();
        keyboard.settled();
    });
    if (fresh) {
        std::this_thread::sleep_for(kSettle);
    }
}

}  // namespace

WaylandKeySynthesizer::WaylandKeySynthesizer(WaylandClient& client) : client_(client) {
    if (client.globals().virtual_keyboard == nullptr) {
        throw Error("this Wayland compositor offers no virtual keyboard");
    }
}

// Presses the modifiers in the order Ctrl, Alt, Shift, Win, then the key, and releases in reverse.
// Ctrl+V sends Control down, the Control mask, V down, V up, Control up, mask 0.
void WaylandKeySynthesizer::send_combination(std::string_view hotkey) {
    const Hotkey combination = parse_hotkey(hotkey);
    struct Held {
        std::uint32_t keysym;
        std::uint32_t mask;
    };
    std::vector<Held> keys;
    const std::pair<unsigned, std::uint32_t> modifiers[] = {
        {ModCtrl, kControlMask}, {ModAlt, kAltMask}, {ModShift, kShiftMask}, {ModWin, kSuperMask}};
    for (const auto& [modifier, mask] : modifiers) {
        if ((combination.modifiers & modifier) != 0) {
            keys.push_back({static_cast<std::uint32_t>(x11::modifier_keysym(modifier)), mask});
        }
    }
    // A hotkey may be modifiers alone. Mask 0 marks a key that changes no modifier state.
    if (combination.key != Key::NoKey) {
        keys.push_back({static_cast<std::uint32_t>(x11::keysyms_of(combination.key).front()), 0});
    }
    settle_if_fresh(client_);
    client_.run([&] {
        VirtualKeyboard& keyboard = VirtualKeyboard::get(client_);
        std::vector<std::uint32_t> keysyms;
        for (const Held& held : keys) {
            keysyms.push_back(held.keysym);
        }
        keyboard.load(keysyms);
        std::uint32_t mask = 0;
        for (const Held& held : keys) {
            keyboard.key(keyboard.code(held.keysym), kPressed);
            if (held.mask != 0) {
                // The request carries the full set of held modifiers, not the change, so the mask
                // builds up: Ctrl+Shift sends Control, then Control with Shift.
                mask |= held.mask;
                keyboard.modifiers(mask);
            }
        }
        for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
            keyboard.key(keyboard.code(it->keysym), kReleased);
            if (it->mask != 0) {
                mask &= ~it->mask;
                keyboard.modifiers(mask);
            }
        }
    });
}

// Characters without a keysym are left out silently; if none remains, it returns before touching
// the keyboard.
void WaylandKeySynthesizer::type_text(std::string_view text, std::chrono::microseconds pause) {
    std::vector<std::uint32_t> typed;
    for (char32_t character : decode_utf8(text)) {
        if (const std::uint32_t keysym = keysym_of_character(character); keysym != 0) {
            typed.push_back(keysym);
        }
    }
    if (typed.empty()) {
        return;
    }
    settle_if_fresh(client_);
    std::size_t next = 0;
    while (next < typed.size()) {
        // The next part: as many characters as kKeysPerMap different keys hold.
        std::vector<std::uint32_t> distinct;
        // Repeats take no room: 1000 characters drawn from 30 letters make one part, while the
        // 201st different keysym ends a part and opens the next. As distinct starts empty, each
        // part takes at least one character and the loop moves on.
        std::size_t end = next;
        for (; end < typed.size(); ++end) {
            bool known = false;
            for (std::uint32_t keysym : distinct) {
                known = known || keysym == typed[end];
            }
            if (!known) {
                if (distinct.size() == kKeysPerMap) {
                    break;
                }
                distinct.push_back(typed[end]);
            }
        }
        client_.run([&] { VirtualKeyboard::get(client_).load(distinct); });
        for (; next < end; ++next) {
            // One run per character, with the pause between runs, keeps the connection's thread
            // from being held for the whole text. No modifier is sent, as a capital has a key of
            // its own in the map.
            client_.run([&] {
                VirtualKeyboard& keyboard = VirtualKeyboard::get(client_);
                const std::uint32_t code = keyboard.code(typed[next]);
                keyboard.key(code, kPressed);
                keyboard.key(code, kReleased);
            });
            if (pause.count() > 0) {
                std::this_thread::sleep_for(pause);
            }
        }
    }
}

}  // namespace parlomi::platform::wayland
