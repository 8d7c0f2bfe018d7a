/*
 * Turns hotkey strings and UTF-8 text into INPUT records for SendInput. A combination goes out as
 * one batch of virtual-key presses and releases, while text goes out character by character with a
 * pause after each one sent. Both paths end in send, which throws when Windows accepts fewer
 * events than it was given.
 */
#include "win_key_synthesizer.h"

#include "hotkey_string.h"
#include "platform_error.h"
#include "utf8.h"
#include "win_keys.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <thread>
#include <vector>

namespace parlomi::platform::win {
namespace {

INPUT key_input(WORD vk, bool down) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = vk;
    input.ki.dwFlags = (down ? 0 : KEYEVENTF_KEYUP) | (is_extended(vk) ? KEYEVENTF_EXTENDEDKEY : 0);
    return input;
}

// Carries one UTF-16 unit in the scan code field; wVk stays 0, as KEYEVENTF_UNICODE requires.
INPUT unicode_input(char16_t unit, bool down) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wScan = static_cast<WORD>(unit);
    input.ki.dwFlags = KEYEVENTF_UNICODE | (down ? 0 : KEYEVENTF_KEYUP);
    return input;
}

void send(std::vector<INPUT>& inputs) {
    if (inputs.empty()) {
        return;
    }
    const UINT sent =
        SendInput(static_cast<UINT>(inputs.size()), inputs.data(), static_cast<int>(sizeof(INPUT)));
    if (sent != inputs.size()) {
        throw Error("SendInput was blocked (error " + std::to_string(GetLastError()) +
                    "); the focused window may belong to a program with higher privileges");
    }
}

}  // namespace

void WinKeySynthesizer::send_combination(std::string_view hotkey) {
    const Hotkey combination = parse_hotkey(hotkey);
    std::vector<WORD> keys;
    // Modifiers go down before the key and, through the reverse walk below, come up after it:
    // Ctrl+Shift+V gives Ctrl, Shift, V down, then V, Shift, Ctrl up.
    for (unsigned modifier : {ModCtrl, ModAlt, ModShift, ModWin}) {
        if (combination.modifiers & modifier) {
            keys.push_back(modifier_virtual_key(modifier));
        }
    }
    if (combination.key != Key::NoKey) {
        keys.push_back(virtual_key_of(combination.key));
    }
    std::vector<INPUT> inputs;
    for (WORD vk : keys) {
        inputs.push_back(key_input(vk, true));
    }
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
        inputs.push_back(key_input(*it, false));
    }
    send(inputs);
}

void WinKeySynthesizer::type_text(std::string_view text, std::chrono::microseconds pause) {
    const std::u32string chars = decode_utf8(text);
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const char32_t cp = chars[i];
        std::vector<INPUT> inputs;
        // The CR of a CR LF pair is dropped so that the LF alone presses Enter; a lone CR still
        // counts as a line break.
        if (cp == U'\r' && i + 1 < chars.size() && chars[i + 1] == U'\n') {
            continue;
        }
        if (cp == U'\n' || cp == U'\r') {
            inputs = {key_input(VK_RETURN, true), key_input(VK_RETURN, false)};
        } else if (cp == U'\t') {
            inputs = {key_input(VK_TAB, true), key_input(VK_TAB, false)};
        } else if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) {
            // Other control characters are skipped without a pause.
            continue;
        } else {
            // A character above U+FFFF becomes two surrogate units, so U+1F600 sends four events
            // in one batch.
            for (char16_t unit : encode_utf16(std::u32string_view(&chars[i], 1))) {
                inputs.push_back(unicode_input(unit, true));
                inputs.push_back(unicode_input(unit, false));
            }
        }
        send(inputs);
        std::this_thread::sleep_for(pause);
    }
}

}  // namespace parlomi::platform::win
