#include "x11_key_synthesizer.h"

#include "hotkey_string.h"
#include "platform_error.h"
#include "utf8.h"
#include "x11_connection.h"
#include "x11_keys.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

namespace parlomi::platform::x11 {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kPurpose = "typing and pasting need an X11 session";
constexpr std::size_t kMaxSpareCodes = 16;

// One key press that produces a keysym: the key code and whether Shift is held with it.
struct Stroke {
    KeyCode code = 0;
    bool shift = false;
};

// The keysym a character is typed as; NoSymbol for characters that are not typed.
KeySym keysym_for(char32_t cp) {
    if (cp == U'\n') {
        return XK_Return;
    }
    if (cp == U'\t') {
        return XK_Tab;
    }
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) {
        return NoSymbol;
    }
    if (cp < 0x100) {
        return cp;  // Latin-1 keysyms equal their code points
    }
    return 0x01000000 | cp;
}

// The older keysym some layouts use for a character instead of its Unicode keysym.
KeySym legacy_keysym_for(char32_t cp) {
    return cp == 0x20AC ? XK_EuroSign : NoSymbol;
}

// The XTEST connection of one synthesis call, with the keyboard as it is when the call begins.
class Session {
  public:
    Session() : connection_(kPurpose) {
        Display* display = connection_.display();
        int event = 0;
        int error = 0;
        int major = 0;
        int minor = 0;
        if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
            throw Error("the X server has no XTEST extension, which synthesising keys needs");
        }
        XDisplayKeycodes(display, &min_code_, &max_code_);
    }

    ~Session() {
        try {
            restore();
        } catch (...) {
            // Nothing left to do about a mapping that cannot be restored.
        }
        if (desc_ != nullptr) {
            XkbFreeKeyboard(desc_, 0, True);
        }
    }

    Display* display() const { return connection_.display(); }
    Connection& connection() { return connection_; }

    // Where each keysym of the current layout sits, in the active group; without Shift first.
    void load_layout() {
        Display* d = display();
        desc_ = XkbGetMap(d, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
        if (desc_ == nullptr) {
            throw Error("cannot read the keyboard mapping");
        }
        XkbDescPtr desc = desc_;
        XkbStateRec state{};
        XkbGetState(d, XkbUseCoreKbd, &state);
        const unsigned locked = state.locked_mods & ~static_cast<unsigned>(LockMask);
        for (const bool shift : {false, true}) {
            const unsigned mods = locked | (shift ? ShiftMask : 0);
            for (int code = min_code_; code <= max_code_; ++code) {
                const auto kc = static_cast<KeyCode>(code);
                const int groups = XkbKeyNumGroups(desc, kc);
                if (groups == 0) {
                    continue;
                }
                const int group = state.group % groups;
                const XkbKeyTypePtr type = XkbKeyKeyType(desc, kc, group);
                const KeySym sym = XkbKeySymEntry(desc, kc, level_of(type, mods), group);
                if (sym != NoSymbol) {
                    layout_.try_emplace(sym, Stroke{kc, shift});
                }
            }
        }
        for (int code = max_code_; code >= min_code_ && spare_.size() < kMaxSpareCodes; --code) {
            if (XkbKeyNumSyms(desc, static_cast<KeyCode>(code)) == 0) {
                spare_.push_back(Spare{static_cast<KeyCode>(code)});
            }
        }
        shift_code_ = XKeysymToKeycode(d, XK_Shift_L);
        if (shift_code_ == 0) {
            shift_code_ = XKeysymToKeycode(d, XK_Shift_R);
        }
        if (state.locked_mods & LockMask) {
            // Caps Lock would change the case of letters, and clients apply it to the spare key
            // codes too: release it while typing.
            XkbLockModifiers(d, XkbUseCoreKbd, LockMask, 0);
            caps_lock_released_ = true;
        }
    }

    // The stroke of a keysym on the layout; nothing when the layout lacks it (or it needs Shift
    // and there is no Shift key).
    std::optional<Stroke> layout_stroke(KeySym sym) const {
        const auto it = layout_.find(sym);
        if (it == layout_.end() || (it->second.shift && shift_code_ == 0)) {
            return std::nullopt;
        }
        return it->second;
    }

    // Maps the keysyms of `wanted` that have no spare code yet onto free spare codes, all in one
    // change of the mapping, as far as spare codes reach.
    void prepare_spares(const std::vector<KeySym>& wanted) {
        if (!wanted.empty() && spare_.empty()) {
            throw Error("no free key code to type a character that the keyboard layout lacks");
        }
        std::vector<std::pair<Spare*, KeySym>> changes;
        auto free = spare_.begin();
        for (KeySym sym : wanted) {
            if (find_spare(sym) != nullptr) {
                continue;
            }
            free =
                std::find_if(free, spare_.end(), [](const Spare& s) { return s.sym == NoSymbol; });
            if (free == spare_.end()) {
                break;
            }
            changes.emplace_back(&*free++, sym);
        }
        if (!changes.empty()) {
            remap(changes);
            settle();
        }
    }

    // A spare code mapped to `sym`, remapping the least recently used one when none is.
    Stroke spare_stroke(KeySym sym) {
        if (Spare* spare = find_spare(sym)) {
            return use(*spare);
        }
        if (spare_.empty()) {
            throw Error("no free key code to type a character that the keyboard layout lacks");
        }
        Spare& victim = *std::min_element(
            spare_.begin(), spare_.end(),
            [](const Spare& a, const Spare& b) { return a.last_used < b.last_used; });
        // Clients must have translated the victim's last press before its mapping changes.
        std::this_thread::sleep_until(victim.last_used + X11KeySynthesizer::kKeepMappingAfterUse);
        remap({{&victim, sym}});
        settle();
        return use(victim);
    }

    void tap(const Stroke& stroke) {
        Display* d = display();
        if (stroke.shift) {
            XTestFakeKeyEvent(d, shift_code_, True, CurrentTime);
        }
        XTestFakeKeyEvent(d, stroke.code, True, CurrentTime);
        XTestFakeKeyEvent(d, stroke.code, False, CurrentTime);
        if (stroke.shift) {
            XTestFakeKeyEvent(d, shift_code_, False, CurrentTime);
        }
        connection_.check("cannot send a key");
    }

    // Gives the spare codes back their empty mapping and Caps Lock back its state.
    void restore() {
        std::vector<std::pair<Spare*, KeySym>> changes;
        Clock::time_point last_use{};
        for (Spare& spare : spare_) {
            if (spare.sym != NoSymbol) {
                changes.emplace_back(&spare, NoSymbol);
                last_use = std::max(last_use, spare.last_used);
            }
        }
        if (!changes.empty()) {
            std::this_thread::sleep_until(last_use + X11KeySynthesizer::kKeepMappingAfterUse);
            remap(changes);
        }
        if (caps_lock_released_) {
            XkbLockModifiers(display(), XkbUseCoreKbd, LockMask, LockMask);
            caps_lock_released_ = false;
        }
        connection_.check("cannot restore the keyboard mapping");
    }

  private:
    struct Spare {
        KeyCode code;
        KeySym sym = NoSymbol;
        Clock::time_point last_used{};
    };

    // The shift level that modifiers select for a key type.
    static int level_of(XkbKeyTypePtr type, unsigned mods) {
        const unsigned relevant = mods & type->mods.mask;
        for (int i = 0; i < type->map_count; ++i) {
            const XkbKTMapEntryRec& entry = type->map[i];
            if (entry.active && entry.mods.mask == relevant) {
                return entry.level;
            }
        }
        return 0;
    }

    Spare* find_spare(KeySym sym) {
        const auto it = std::find_if(spare_.begin(), spare_.end(),
                                     [sym](const Spare& s) { return s.sym == sym; });
        return it == spare_.end() ? nullptr : &*it;
    }

    // Gives spare codes new keysyms (NoSymbol: none) in a single request, so that every client
    // reloads the keyboard mapping once, not once per key. Keys between the spare codes are
    // sent along as they are.
    void remap(const std::vector<std::pair<Spare*, KeySym>>& changes) {
        XkbMapChangesRec request{};
        request.changed = XkbKeySymsMask;
        int low = max_code_;
        int high = min_code_;
        for (const auto& [spare, sym] : changes) {
            int types[XkbNumKbdGroups] = {XkbOneLevelIndex, XkbOneLevelIndex, XkbOneLevelIndex,
                                          XkbOneLevelIndex};
            const int groups = sym == NoSymbol ? 0 : 1;
            if (XkbChangeTypesOfKey(desc_, spare->code, groups, XkbGroup1Mask, types, nullptr) !=
                Success) {
                throw Error("cannot change the keyboard mapping of key code " +
                            std::to_string(spare->code));
            }
            if (groups != 0) {
                XkbKeySymsPtr(desc_, spare->code)[0] = sym;
            }
            spare->sym = sym;
            low = std::min(low, static_cast<int>(spare->code));
            high = std::max(high, static_cast<int>(spare->code));
        }
        request.first_key_sym = static_cast<KeyCode>(low);
        request.num_key_syms = static_cast<unsigned char>(high - low + 1);
        XkbChangeMap(display(), desc_, &request);
        connection_.check("cannot change the keyboard mapping");
    }

    static Stroke use(Spare& spare) {
        spare.last_used = Clock::now();
        return Stroke{spare.code, false};
    }

    static void settle() { std::this_thread::sleep_for(X11KeySynthesizer::kRemapDelay); }

    Connection connection_;
    XkbDescPtr desc_ = nullptr;  // the keyboard as read, with our changes to the spare codes
    int min_code_ = 0;
    int max_code_ = 0;
    KeyCode shift_code_ = 0;
    bool caps_lock_released_ = false;
    std::unordered_map<KeySym, Stroke> layout_;
    std::vector<Spare> spare_;
};

}  // namespace

void X11KeySynthesizer::send_combination(std::string_view hotkey) {
    const Hotkey combination = parse_hotkey(hotkey);
    Session session;
    Display* d = session.display();
    std::vector<KeyCode> codes;
    for (unsigned modifier : {ModCtrl, ModAlt, ModShift, ModWin}) {
        if (combination.modifiers & modifier) {
            const KeyCode code = XKeysymToKeycode(d, modifier_keysym(modifier));
            if (code == 0) {
                throw Error("the keyboard has no key for '" +
                            format_hotkey_string(Hotkey{modifier, Key::NoKey}) + "'");
            }
            codes.push_back(code);
        }
    }
    if (combination.key != Key::NoKey) {
        const KeySym sym = keysyms_of(combination.key).front();
        KeyCode code = XKeysymToKeycode(d, sym);
        if (code == 0) {
            session.load_layout();
            session.prepare_spares({sym});
            code = session.spare_stroke(sym).code;
        }
        codes.push_back(code);
    }
    for (KeyCode code : codes) {
        XTestFakeKeyEvent(d, code, True, CurrentTime);
    }
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) {
        XTestFakeKeyEvent(d, *it, False, CurrentTime);
    }
    session.connection().check("cannot send '" + std::string(hotkey) + "'");
}

void X11KeySynthesizer::type_text(std::string_view text, std::chrono::microseconds pause) {
    const std::u32string chars = decode_utf8(text);
    Session session;
    session.load_layout();

    // Which keysym each character is typed as, and whether the layout has it.
    struct Planned {
        KeySym sym = NoSymbol;
        std::optional<Stroke> stroke;
    };
    std::vector<Planned> plan;
    std::vector<KeySym> missing;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const char32_t cp = chars[i];
        if (cp == U'\r' && i + 1 < chars.size() && chars[i + 1] == U'\n') {
            continue;
        }
        Planned step;
        step.sym = keysym_for(cp == U'\r' ? U'\n' : cp);
        if (step.sym == NoSymbol) {
            continue;
        }
        step.stroke = session.layout_stroke(step.sym);
        if (!step.stroke) {
            if (const KeySym legacy = legacy_keysym_for(cp); legacy != NoSymbol) {
                step.stroke = session.layout_stroke(legacy);
            }
        }
        if (!step.stroke && std::find(missing.begin(), missing.end(), step.sym) == missing.end()) {
            missing.push_back(step.sym);
        }
        plan.push_back(step);
    }

    session.prepare_spares(missing);
    for (const Planned& step : plan) {
        session.tap(step.stroke ? *step.stroke : session.spare_stroke(step.sym));
        std::this_thread::sleep_for(pause);
    }
    session.restore();
}

}  // namespace parlomi::platform::x11
