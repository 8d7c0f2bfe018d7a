#pragma once
// Key synthesis through the compositor's virtual-keyboard protocol
// (zwp_virtual_keyboard_manager_v1, wlroots compositors). One virtual keyboard serves the whole
// run: a compositor loses the first key of a keyboard that has just appeared, so the keyboard
// is made once, and its first key is a Shift tap that nothing minds. Before each run of text it
// uploads a keymap of exactly the characters to type, so any Unicode character is typed.

#include "key_synthesizer.h"

namespace parlomi::platform::wayland {

class WaylandClient;

class WaylandKeySynthesizer : public KeySynthesizer {
  public:
    // Throws platform::Error when the compositor has no virtual keyboard.
    explicit WaylandKeySynthesizer(WaylandClient& client);

    void send_combination(std::string_view hotkey) override;
    void type_text(std::string_view text, std::chrono::microseconds pause) override;

  private:
    WaylandClient& client_;
};

}  // namespace parlomi::platform::wayland
