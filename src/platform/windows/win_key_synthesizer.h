#pragma once
// Key synthesis on Windows with SendInput. Text is typed as Unicode characters
// (KEYEVENTF_UNICODE), which reaches the focused window whatever the keyboard layout.

#include "key_synthesizer.h"

namespace parlomi::platform::win {

class WinKeySynthesizer final : public KeySynthesizer {
  public:
    void send_combination(std::string_view hotkey) override;
    void type_text(std::string_view text, std::chrono::microseconds pause) override;
};

}  // namespace parlomi::platform::win
