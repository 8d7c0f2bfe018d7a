/*
 * Listens to the system's keyboard events on a dedicated thread and feeds them to the hook's
 * key_down and key_up. The listener's constructor starts the thread, waits until the hook is
 * installed or has failed, and then reports the keys already held. The hook procedure finds its
 * thread through a global id, so one listener at a time receives events. Destruction posts WM_QUIT
 * and joins the thread.
 */
#include "win_keyboard_hook.h"

#include "platform_error.h"
#include "win_keys.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace parlomi::platform::win {
namespace {

constexpr UINT kKeyMessage = WM_APP + 1;  // wParam: virtual key, lParam: 1 down, 0 up

// The thread that owns the installed hook; the hook procedure has no context argument.
std::atomic<DWORD> hook_thread_id{0};

// Windows runs this on the thread that installed the hook. Alt combinations arrive as the
// WM_SYSKEY messages, so both kinds are mapped to down or up.
LRESULT CALLBACK low_level_keyboard_proc(int code, WPARAM message, LPARAM data) {
    if (code == HC_ACTION) {
        const auto* event = reinterpret_cast<const KBDLLHOOKSTRUCT*>(data);
        const bool down = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
        const bool up = message == WM_KEYUP || message == WM_SYSKEYUP;
        if (down || up) {
            PostThreadMessageW(hook_thread_id.load(), kKeyMessage, event->vkCode, down ? 1 : 0);
        }
    }
    return CallNextHookEx(nullptr, code, message, data);
}

}  // namespace

class WinKeyboardHook::LowLevelListener final : public KeyboardHookBase::Listener {
  public:
    explicit LowLevelListener(WinKeyboardHook& hook) : hook_(hook) {
        std::promise<std::string> started;
        auto result = started.get_future();
        // The promise lives on this stack frame and is passed by reference; the wait on the future
        // below keeps the frame alive until the thread has reported.
        thread_ = std::thread([this, &started] { run(started); });
        const std::string error = result.get();
        if (!error.empty()) {
            // The thread is returning by now, but it must be joined: destroying a joinable
            // std::thread terminates the program.
            thread_.join();
            throw Error(error);
        }
        // Here rather than on the listener's thread: the caller holds the hook's lock.
        seed_held_keys();
    }

    ~LowLevelListener() override {
        PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
        thread_.join();
    }

    bool on_listener_thread() const override {
        return std::this_thread::get_id() == thread_.get_id();
    }

  private:
    void run(std::promise<std::string>& started) {
        MSG message;
        // Creates the thread's message queue before anyone posts to it.
        PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
        thread_id_ = GetCurrentThreadId();
        // Set before the hook is installed, so that the procedure has a valid target from its
        // first call.
        hook_thread_id = thread_id_;
        HHOOK hook = SetWindowsHookExW(WH_KEYBOARD_LL, low_level_keyboard_proc,
                                       GetModuleHandleW(nullptr), 0);
        if (hook == nullptr) {
            started.set_value("cannot install the keyboard hook (error " +
                              std::to_string(GetLastError()) + ")");
            return;
        }
        // An empty string tells the waiting constructor that the hook is in place.
        started.set_value({});
        // This loop must keep running: Windows delivers low-level hook calls while the thread
        // retrieves messages. WM_QUIT makes GetMessageW return 0 and ends it.
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            if (message.message == kKeyMessage) {
                const auto vk = static_cast<unsigned>(message.wParam);
                if (message.lParam != 0) {
                    hook_.key_down(vk, key_info(vk));
                } else {
                    hook_.key_up(vk);
                }
            }
        }
        UnhookWindowsHookEx(hook);
    }

    // Keys already down when listening starts (left and right modifiers each).
    void seed_held_keys() {
        std::vector<std::pair<unsigned, KeyInfo>> held;
        for (unsigned vk = 1; vk < 256; ++vk) {
            if (vk == VK_CONTROL || vk == VK_MENU || vk == VK_SHIFT) {
                continue;  // reported as their left and right keys
            }
            // The high bit means the key is down now.
            if (GetAsyncKeyState(static_cast<int>(vk)) & 0x8000) {
                held.emplace_back(vk, key_info(vk));
            }
        }
        hook_.reset_keys(held);
    }

    WinKeyboardHook& hook_;
    std::thread thread_;
    DWORD thread_id_ = 0;
};

WinKeyboardHook::~WinKeyboardHook() {
    // Done here because the listener calls back into this object, whose derived part is gone once
    // the base destructor runs.
    shutdown();
}

std::unique_ptr<KeyboardHookBase::Listener> WinKeyboardHook::start_listener() {
    return std::make_unique<LowLevelListener>(*this);
}

}  // namespace parlomi::platform::win
