// The Windows keyboard hook, key synthesis and clipboard against a running Windows (Wine on the
// test display): keys sent with SendInput fire the registrations and still reach the window that
// has the focus, typed text arrives as the same characters, and the clipboard holds what was
// put there.

#include "platform.h"

#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace parlomi::platform {
namespace {

// A top-level window of the test's thread that takes the focus and records the keys going
// down (virtual-key codes) and the characters (UTF-16 units) it receives.
class FocusedWindow {
  public:
    FocusedWindow() {
        WNDCLASSW window_class{};
        window_class.lpfnWndProc = &FocusedWindow::procedure;
        window_class.hInstance = GetModuleHandleW(nullptr);
        window_class.lpszClassName = L"ParlomiTestTarget";
        RegisterClassW(&window_class);  // fails harmlessly when a test registered it before
        window_ = CreateWindowExW(0, L"ParlomiTestTarget", L"Parlomi test target",
                                  WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 400, 300, nullptr,
                                  nullptr, GetModuleHandleW(nullptr), this);
        if (window_ == nullptr) {
            ADD_FAILURE() << "cannot create the test window (error " << GetLastError() << ")";
            return;
        }
        SetForegroundWindow(window_);
        SetFocus(window_);
        pump_until([this] { return GetFocus() == window_; });
    }
    ~FocusedWindow() {
        if (window_ != nullptr) {
            DestroyWindow(window_);
        }
    }
    FocusedWindow(const FocusedWindow&) = delete;
    FocusedWindow& operator=(const FocusedWindow&) = delete;

    bool has_focus() const { return window_ != nullptr && GetFocus() == window_; }
    const std::vector<unsigned>& keys() const { return keys_; }
    const std::u16string& text() const { return text_; }
    long presses(unsigned virtual_key) const {
        return std::count(keys_.begin(), keys_.end(), virtual_key);
    }

    // Runs this thread's messages until `done` holds; false when it did not within 20 s (a
    // guard against a hang, not a timing requirement).
    static bool pump_until(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
            MSG message;
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
        }
        return true;
    }

  private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
        if (message == WM_NCCREATE) {
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(l);
            SetWindowLongPtrW(window, GWLP_USERDATA,
                              reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        auto* self = reinterpret_cast<FocusedWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self != nullptr) {
            if (message == WM_KEYDOWN || message == WM_SYSKEYDOWN) {
                self->keys_.push_back(static_cast<unsigned>(w));
            } else if (message == WM_CHAR) {
                self->text_.push_back(static_cast<char16_t>(w));
                return 0;
            }
        }
        return DefWindowProcW(window, message, w, l);
    }

    HWND window_ = nullptr;
    std::vector<unsigned> keys_;
    std::u16string text_;
};

class WindowsInputTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(window_.has_focus()) << "the test window did not get the focus";
        // A registration that marks how far the hook's thread has got: events are handled in
        // order, so once F12 fired every key sent before it has been handled.
        sentinel_ = keyboard_hook().register_hotkey("f12", [this] { ++sentinel_count_; });
    }
    void TearDown() override {
        keyboard_hook().unregister_hotkey(sentinel_);
        for (auto id : registrations_) {
            keyboard_hook().unregister_hotkey(id);
        }
    }

    void watch(const std::string& hotkey, std::atomic<int>& count) {
        registrations_.push_back(keyboard_hook().register_hotkey(hotkey, [&count] { ++count; }));
    }

    // Waits until the hook has handled, and the window received, every key sent so far.
    void sync() {
        const int before = sentinel_count_;
        const long delivered = window_.presses(VK_F12);
        keys_->send_combination("f12");
        ASSERT_TRUE(FocusedWindow::pump_until([&] {
            return sentinel_count_ > before && window_.presses(VK_F12) > delivered;
        }));
    }

    FocusedWindow window_;
    std::unique_ptr<KeySynthesizer> keys_ = make_key_synthesizer();
    std::atomic<int> sentinel_count_{0};
    KeyboardHook::RegistrationId sentinel_ = 0;
    std::vector<KeyboardHook::RegistrationId> registrations_;
};

TEST_F(WindowsInputTest, SentKeysFireTheirHotkeyOnceAndStillReachTheFocusedWindow) {
    struct Case {
        const char* hotkey;
        const char* sent;
        unsigned key;  // the virtual key the window must receive
        int fires;
    };
    const Case cases[] = {
        {"f8", "f8", VK_F8, 1},
        {"ctrl+alt+r", "ctrl+alt+r", 'R', 1},
        {"f8", "shift+f8", VK_F8, 0},       // modifiers must match exactly
        {"ctrl+r", "ctrl+alt+r", 'R', 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.hotkey) + " <- " + c.sent);
        std::atomic<int> count{0};
        watch(c.hotkey, count);
        const long before = window_.presses(c.key);
        keys_->send_combination(c.sent);
        sync();
        EXPECT_EQ(count, c.fires);
        EXPECT_EQ(window_.presses(c.key), before + 1);
        keyboard_hook().unregister_hotkey(registrations_.back());
        registrations_.pop_back();
    }
}

TEST_F(WindowsInputTest, TypedTextArrivesAsTheSameCharacters) {
    // Latin with accents, a currency sign, CJK, a character beyond U+FFFF (a surrogate pair),
    // tab and line break; the control character in between is skipped.
    keys_->type_text("Zo\xC3\xAB \xE2\x82\xAC" "5 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xA4\t\x01ok\n",
                     std::chrono::microseconds(0));
    const std::u16string expected = u"Zo\u00EB \u20AC5 \u65E5\u672C \U0001F3A4\tok\r";
    ASSERT_TRUE(FocusedWindow::pump_until([&] { return window_.text().size() >= expected.size(); }))
        << "received " << window_.text().size() << " of " << expected.size() << " units";
    EXPECT_EQ(window_.text(), expected);
}

std::u16string clipboard_text() {
    std::u16string text;
    if (!OpenClipboard(nullptr)) {
        ADD_FAILURE() << "cannot open the clipboard (error " << GetLastError() << ")";
        return text;
    }
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT); data != nullptr) {
        if (const auto* units = static_cast<const char16_t*>(GlobalLock(data))) {
            text = units;
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return text;
}

TEST(WindowsClipboard, HoldsTheTextAfterTheCall) {
    auto clipboard = make_native_clipboard();
    clipboard->set_text("first");
    clipboard->set_text("Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xA4\r\nzwei");
    EXPECT_EQ(clipboard_text(), u"Gr\u00FC\u00DFe \u65E5\u672C \U0001F3A4\r\nzwei");
}

}  // namespace
}  // namespace parlomi::platform
