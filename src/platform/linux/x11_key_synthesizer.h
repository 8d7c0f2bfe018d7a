#pragma once
// Key synthesis on X11 with the XTEST extension. A character that no key of the current layout
// produces is typed on a spare key code (one without keysyms) that is mapped to the character's
// keysym for the moment and given back its empty mapping afterwards.

#include "key_synthesizer.h"

#include <chrono>

namespace parlomi::platform::x11 {

class X11KeySynthesizer final : public KeySynthesizer {
  public:
    // How long clients get to take in a changed keyboard mapping before a key of it is pressed
    // (with no wait they may still translate the key with the old, empty mapping).
    static constexpr std::chrono::milliseconds kRemapDelay{50};
    // How long a code keeps the mapping it was pressed with before it is changed again. A client
    // reads a changed mapping from the server only when it handles the change, which a busy
    // client does late: a code changed again before then would be translated with the newer
    // mapping. Typing is over by then, so a generous wait costs the user nothing.
    static constexpr std::chrono::milliseconds kKeepMappingAfterUse{400};

    void send_combination(std::string_view hotkey) override;
    void type_text(std::string_view text, std::chrono::microseconds pause) override;
};

}  // namespace parlomi::platform::x11
