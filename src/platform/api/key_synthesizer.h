#pragma once
// Synthesised key presses, delivered to the window that has the keyboard focus.

#include <chrono>
#include <string_view>

namespace parlomi::platform {

class KeySynthesizer {
  public:
    virtual ~KeySynthesizer() = default;

    // Presses the keys of a hotkey string ("ctrl+v"), modifiers first, then releases them all in
    // the reverse order. Throws platform::Error.
    virtual void send_combination(std::string_view hotkey) = 0;

    // Types UTF-8 text one character after another, pausing `pause` after each character,
    // whatever the keyboard layout, including characters that no key of the layout produces.
    // "\n" is typed as Enter and "\t" as Tab; other control characters are skipped. Throws
    // platform::Error; characters typed before a failure stay typed.
    virtual void type_text(std::string_view text, std::chrono::microseconds pause) = 0;
};

}  // namespace parlomi::platform
