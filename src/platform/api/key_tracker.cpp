/*
 * Remembers for each key code whether it is down and which modifier it went down with; fires()
 * then compares the resulting press with a hotkey.
 */
#include "key_tracker.h"

namespace parlomi::platform {

std::optional<PressedKey> KeyTracker::key_down(unsigned code, KeyInfo info) {
    if (code >= kCodes || down_.test(code)) {
        return std::nullopt;
    }
    down_.set(code);
    modifier_of_[code] = static_cast<unsigned char>(info.modifier);
    return PressedKey{info, held_modifiers()};
}

void KeyTracker::key_up(unsigned code) {
    if (code < kCodes) {
        down_.reset(code);
        modifier_of_[code] = 0;
    }
}

void KeyTracker::clear() {
    down_.reset();
    modifier_of_.fill(0);
}

unsigned KeyTracker::held_modifiers() const {
    unsigned held = 0;
    // Combining all codes keeps a modifier held while either of its keys is down: releasing left
    // ctrl leaves right ctrl's bit.
    for (unsigned code = 0; code < kCodes; ++code) {
        held |= modifier_of_[code];
    }
    return held;
}

bool fires(const Hotkey& hotkey, const PressedKey& press) {
    if (press.held_modifiers != hotkey.modifiers) {
        return false;
    }
    if (hotkey.key != Key::NoKey) {
        return press.info.key == hotkey.key;
    }
    return (press.info.modifier & hotkey.modifiers) != 0;
}

}  // namespace parlomi::platform
