#pragma once
// Key state for a system hook that reports raw presses and releases: which keys are down, which
// modifiers are held, and whether a press is fresh or the key repeat of a key already down.
// Releases of keys that are not down are ignored, so repeated or late releases do no harm.

#include "hotkey_string.h"

#include <array>
#include <bitset>
#include <optional>

namespace parlomi::platform {

// What the system says about one key code: the named key it produces and the modifier it is
// (0 when it is none).
struct KeyInfo {
    Key key = Key::NoKey;
    unsigned modifier = 0;
};

struct PressedKey {
    KeyInfo info;
    unsigned held_modifiers = 0;  // after this press, including the pressed key's own modifier
};

class KeyTracker {
  public:
    static constexpr unsigned kCodes = 256;

    // The press, when `code` was up; nothing for a repeat or a code out of range.
    std::optional<PressedKey> key_down(unsigned code, KeyInfo info);
    void key_up(unsigned code);
    void clear();
    unsigned held_modifiers() const;
    bool is_down(unsigned code) const { return code < kCodes && down_.test(code); }

  private:
    std::bitset<kCodes> down_;
    // The modifier bit a key had when it went down, so that its release clears it even if the
    // keyboard mapping changed in between.
    std::array<unsigned char, kCodes> modifier_of_{};
};

// Whether a press fires a combination: its key went down while exactly its modifiers are held.
// A combination of modifiers alone fires when one of them goes down and completes the set.
bool fires(const Hotkey& hotkey, const PressedKey& press);

}  // namespace parlomi::platform
