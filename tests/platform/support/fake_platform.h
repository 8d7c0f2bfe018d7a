#pragma once
// Stand-ins for the platform facilities, for tests of their users: they record what was asked
// of them and fail on request.

#include "clipboard.h"
#include "hotkey_string.h"
#include "key_synthesizer.h"
#include "keyboard_hook.h"
#include "platform_error.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace parlomi::test {

// A keyboard hook whose presses the test makes with press(). Hotkey strings are checked by the
// real parser, so unknown names fail as they would with the system's hook.
class FakeKeyboardHook final : public platform::KeyboardHook {
  public:
    RegistrationId register_hotkey(std::string_view hotkey, Handler handler,
                                   Handler on_release = {}) override {
        platform::parse_hotkey(hotkey);
        std::lock_guard lock(mutex_);
        if (!fail_register.empty()) {
            throw platform::Error(fail_register);
        }
        const RegistrationId id = next_id_++;
        registrations_[id] = {std::string(hotkey), std::move(handler)};
        releases_[id] = std::move(on_release);
        return id;
    }

    void unregister_hotkey(RegistrationId id) override {
        std::lock_guard lock(mutex_);
        registrations_.erase(id);
        releases_.erase(id);
        if (!fail_unregister.empty()) {
            throw platform::Error(fail_unregister);
        }
    }

    // Calls the handlers registered for `hotkey`, as the hook's thread would.
    void press(const std::string& hotkey) {
        std::vector<Handler> due;
        {
            std::lock_guard lock(mutex_);
            for (const auto& [id, registration] : registrations_) {
                if (registration.first == hotkey) {
                    due.push_back(registration.second);
                }
            }
        }
        for (const auto& handler : due) {
            handler();
        }
    }

    // Calls the release handlers registered for `hotkey`, as the hook's thread would.
    void release(const std::string& hotkey) {
        std::vector<Handler> due;
        {
            std::lock_guard lock(mutex_);
            for (const auto& [id, registration] : registrations_) {
                if (registration.first == hotkey && releases_[id]) {
                    due.push_back(releases_[id]);
                }
            }
        }
        for (const auto& handler : due) {
            handler();
        }
    }

    // The hotkey strings registered now, in registration order.
    std::vector<std::string> registered() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& [id, registration] : registrations_) {
            out.push_back(registration.first);
        }
        return out;
    }

    std::string fail_register;    // when set, register_hotkey throws this text
    std::string fail_unregister;  // when set, unregister_hotkey removes, then throws this text

  private:
    mutable std::mutex mutex_;
    std::map<RegistrationId, std::pair<std::string, Handler>> registrations_;
    std::map<RegistrationId, Handler> releases_;
    RegistrationId next_id_ = 1;
};

// One record per call, in call order, with the time it was made.
struct FakeCall {
    std::string what;  // "combination", "type" or "clipboard"
    std::string text;
    std::chrono::microseconds pause{0};
    std::chrono::steady_clock::time_point at;
};

class FakeKeySynthesizer final : public platform::KeySynthesizer {
  public:
    explicit FakeKeySynthesizer(std::vector<FakeCall>& calls) : calls_(calls) {}

    void send_combination(std::string_view hotkey) override {
        record("combination", hotkey, {});
        if (!fail.empty()) {
            throw platform::Error(fail);
        }
        if (on_combination) {
            on_combination(hotkey);
        }
    }
    void type_text(std::string_view text, std::chrono::microseconds pause) override {
        record("type", text, pause);
        if (!fail.empty()) {
            throw platform::Error(fail);
        }
    }

    std::string fail;
    // Runs after each combination, as the target application would react to it.
    std::function<void(std::string_view)> on_combination;

  private:
    void record(const char* what, std::string_view text, std::chrono::microseconds pause) {
        calls_.push_back({what, std::string(text), pause, std::chrono::steady_clock::now()});
    }
    std::vector<FakeCall>& calls_;
};

class FakeClipboard final : public platform::Clipboard {
  public:
    explicit FakeClipboard(std::vector<FakeCall>& calls) : calls_(calls) {}

    void set_text(std::string_view text) override {
        calls_.push_back({"clipboard", std::string(text), {}, std::chrono::steady_clock::now()});
        if (!fail.empty()) {
            throw platform::Error(fail);
        }
    }

    std::shared_ptr<const platform::ClipboardContent> save() override {
        calls_.push_back({"save", {}, {}, std::chrono::steady_clock::now()});
        return held ? std::make_shared<platform::ClipboardContent>(*held) : nullptr;
    }
    void restore(const platform::ClipboardContent& content) override {
        calls_.push_back({"restore", content.formats.empty() ? "" : content.formats[0].second, {},
                          std::chrono::steady_clock::now()});
    }
    bool sees_reads() const override { return sees; }
    std::uint64_t reads() const override { return read_count.load(); }

    std::string fail;
    // What save() finds; none: it cannot read the clipboard.
    std::optional<platform::ClipboardContent> held;
    bool sees = false;
    std::atomic<std::uint64_t> read_count{0};

  private:
    std::vector<FakeCall>& calls_;
};

}  // namespace parlomi::test
