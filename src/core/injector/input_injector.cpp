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

constexpr std::chrono::milliseconds kPasteDelay{100};

// Runs the injection proper; every failure leaves as an exception.
void inject(std::string_view text, std::string_view method, int speed,
            platform::KeySynthesizer* keys, platform::Clipboard* clipboard) {
    log_info("Injecting text via {}...", method);
    std::unique_ptr<platform::KeySynthesizer> own_keys;
    if (keys == nullptr) {
        own_keys = platform::make_key_synthesizer();
        keys = own_keys.get();
    }
    if (method == InputInjector::kSimulateTyping) {
        keys->type_text(text, InputInjector::typing_delay(speed));
    } else {
        std::unique_ptr<platform::Clipboard> own_clipboard;
        if (clipboard == nullptr) {
            own_clipboard = platform::make_clipboard();
            clipboard = own_clipboard.get();
        }
        clipboard->set_text(text);
        std::this_thread::sleep_for(kPasteDelay);
        keys->send_combination("ctrl+v");
    }
    log_info("Text injection complete.");
}

void guarded_inject(std::string_view text, std::string_view method, int speed,
                    platform::KeySynthesizer* keys, platform::Clipboard* clipboard) noexcept {
    if (text.empty()) {
        return;
    }
    try {
        inject(text, method, speed, keys, clipboard);
    } catch (const std::exception& e) {
        log_error("Failed to inject text: {}", e.what());
    } catch (...) {
        log_error("Failed to inject text: {}", "unknown error");
    }
}

}  // namespace

void InputInjector::inject_text(std::string_view text, std::string_view method, int speed) {
    guarded_inject(text, method, speed, nullptr, nullptr);
}

void InputInjector::inject_text(std::string_view text, std::string_view method, int speed,
                                platform::KeySynthesizer& keys, platform::Clipboard& clipboard) {
    guarded_inject(text, method, speed, &keys, &clipboard);
}

std::chrono::microseconds InputInjector::typing_delay(int speed) {
    const double seconds = 60.0 / static_cast<double>(std::max(1, speed));
    return std::chrono::round<std::chrono::microseconds>(std::chrono::duration<double>(seconds));
}

}  // namespace parlomi
