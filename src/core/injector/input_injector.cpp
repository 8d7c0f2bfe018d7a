/*
 * Puts text into the focused application, either by typing it or by setting the clipboard and
 * sending Ctrl+V. Both inject_text() overloads go through guarded_inject(), which logs failures
 * instead of passing them on; inject() picks the route and creates the key synthesizer and
 * clipboard that the caller did not supply. On the paste route the order is save, set, wait,
 * paste, wait, restore. The call blocks its thread through these waits.
 */
#include "input_injector.h"

#include "app_clipboard.h"
#include "logging.h"
#include "platform.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <thread>

namespace parlomi {
namespace {

// The pause between setting the clipboard and sending Ctrl+V.
constexpr std::chrono::milliseconds kPasteDelay{100};

// Waits until the target has read the paste (or a while, where reads cannot be seen), then
// puts the earlier content back.
void restore_after_paste(platform::Clipboard& clipboard, const platform::ClipboardContent& earlier,
                         std::uint64_t reads_before) {
    if (clipboard.sees_reads()) {
        const auto deadline = std::chrono::steady_clock::now() + InputInjector::kReadTimeout;
        bool read = false;
        // The read count is tested before the clock, so a read seen on the last round still counts
        // even if the deadline has passed.
        while (!(read = clipboard.reads() > reads_before) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (read) {
            // One read has been seen; the earlier content still waits a little longer before it
            // replaces the text.
            std::this_thread::sleep_for(InputInjector::kAfterRead);
        } else {
            log_warning(
                "The paste was not read within {} s; the clipboard is restored all the "
                "same.",
                InputInjector::kReadTimeout.count() / 1000);
        }
    } else {
        std::this_thread::sleep_for(InputInjector::kRestoreDelay);
    }
    clipboard.restore(earlier);
    log_info("Clipboard restored.");
}

// Runs the injection proper; every failure leaves as an exception.
void inject(std::string_view text, std::string_view method, int speed,
            platform::KeySynthesizer* keys, platform::Clipboard* clipboard, bool restore) {
    log_info("Injecting text via {}...", method);
    std::unique_ptr<platform::KeySynthesizer> own_keys;
    if (keys == nullptr) {
        own_keys = platform::make_key_synthesizer();
        keys = own_keys.get();
    }
    // The desktop's paste support is checked only when no clipboard was passed in; a supplied one
    // is always used for pasting.
    if (method == InputInjector::kSimulateTyping) {
        keys->type_text(text, InputInjector::typing_delay(speed));
    } else if (clipboard == nullptr && !platform::session_facilities().paste_works) {
        log_info(
            "This desktop gives Parlomi no clipboard to paste from: the text is typed "
            "instead.");
        // The speed setting belongs to the typing method, so this fallback types without a delay.
        keys->type_text(text, std::chrono::microseconds(0));
    } else {
        std::unique_ptr<platform::Clipboard> own_clipboard;
        if (clipboard == nullptr) {
            own_clipboard = platform::make_clipboard();
            clipboard = own_clipboard.get();
        }
        // Stays null when no restore is wanted or the save failed; the pasted text then remains on
        // the clipboard.
        std::shared_ptr<const platform::ClipboardContent> earlier;
        if (restore) {
            try {
                earlier = clipboard->save();
            } catch (const std::exception& e) {
                log_warning("The clipboard cannot be read, so it is not restored: {}", e.what());
            }
        }
        clipboard->set_text(text);
        std::this_thread::sleep_for(kPasteDelay);
        // Counted after the pause, so reads by other programs between set_text() and now are not
        // taken for the paste.
        const std::uint64_t reads_before = clipboard->reads();
        keys->send_combination("ctrl+v");
        log_info("Text injection complete.");
        if (earlier) {
            restore_after_paste(*clipboard, *earlier, reads_before);
        }
        return;
    }
    log_info("Text injection complete.");
}

void guarded_inject(std::string_view text, std::string_view method, int speed,
                    platform::KeySynthesizer* keys, platform::Clipboard* clipboard,
                    bool restore) noexcept {
    // Empty text returns before the clipboard is touched, so its content is not replaced by
    // nothing.
    if (text.empty()) {
        return;
    }
    try {
        inject(text, method, speed, keys, clipboard, restore);
    } catch (const std::exception& e) {
        log_error("Failed to inject text: {}", e.what());
    } catch (...) {
        log_error("Failed to inject text: {}", "unknown error");
    }
}

}  // namespace

void InputInjector::inject_text(std::string_view text, std::string_view method, int speed,
                                bool restore_clipboard) {
    guarded_inject(text, method, speed, nullptr, nullptr, restore_clipboard);
}

void InputInjector::inject_text(std::string_view text, std::string_view method, int speed,
                                platform::KeySynthesizer& keys, platform::Clipboard& clipboard,
                                bool restore_clipboard) {
    guarded_inject(text, method, speed, &keys, &clipboard, restore_clipboard);
}

std::chrono::microseconds InputInjector::typing_delay(int speed) {
    // Divides 60 seconds by the speed: 300 gives 0.2 s, or 200,000 microseconds. A speed of 0 or
    // less counts as 1, which avoids a division by zero and gives 60 s.
    const double seconds = 60.0 / static_cast<double>(std::max(1, speed));
    return std::chrono::round<std::chrono::microseconds>(std::chrono::duration<double>(seconds));
}

}  // namespace parlomi
