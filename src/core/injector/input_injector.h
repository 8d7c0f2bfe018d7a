#pragma once
// Delivers a finished transcript to the window that has the keyboard focus, as if the user had
// entered it: pasted through the clipboard (the default) or typed character by character.
//
// inject_text blocks its caller for 0.1 s when pasting (and, restoring the clipboard, until the
// paste has been read) and for the whole typing run when typing,
// so callers run it on a worker thread, one transcript at a time. It never throws: a failure
// becomes one "Failed to inject text: ..." line in the log.

#include "clipboard.h"
#include "key_synthesizer.h"

#include <chrono>
#include <string_view>

namespace parlomi {

class InputInjector {
  public:
    static constexpr std::string_view kClipboardPaste = "Clipboard Paste";
    static constexpr std::string_view kSimulateTyping = "Simulate Typing";

    // How long a restore waits for the target application to read the paste, and how long
    // after the read the earlier content comes back (an application may ask more than once).
    static constexpr std::chrono::milliseconds kReadTimeout{2000};
    static constexpr std::chrono::milliseconds kAfterRead{150};
    // How long after the paste the earlier content comes back where reads cannot be seen.
    static constexpr std::chrono::milliseconds kRestoreDelay{500};

    // "Simulate Typing" (exactly) types `text` with a pause of 60 / max(1, speed) seconds after
    // each character; any other method puts it on the clipboard, waits 0.1 s and sends Ctrl+V
    // (where the desktop lets no paste work, SessionFacilities::paste_works, it is typed at once).
    // The clipboard keeps the text afterwards, unless `restore_clipboard`: then what it held
    // before (every format the clipboard can read back) is put back once the target has read
    // the paste. Empty text does nothing at all.
    static void inject_text(std::string_view text, std::string_view method = kClipboardPaste,
                            int speed = 100, bool restore_clipboard = false);

    // The same with given facilities instead of the system's.
    static void inject_text(std::string_view text, std::string_view method, int speed,
                            platform::KeySynthesizer& keys, platform::Clipboard& clipboard,
                            bool restore_clipboard = false);

    // The pause after each typed character at `speed` characters per minute.
    static std::chrono::microseconds typing_delay(int speed);
};

}  // namespace parlomi
