/*
 * Reads the foreground window and brings a given window to the front, restoring it first if it is
 * minimized.
 */
#include "win_window_focus.h"

#include <windows.h>

#include <thread>

namespace parlomi::platform::win {

WindowFocus::WindowId WinWindowFocus::focused_window() {
    return reinterpret_cast<WindowId>(GetForegroundWindow());
}

bool WinWindowFocus::focus_window(WindowId window, std::chrono::milliseconds wait) {
    HWND target = reinterpret_cast<HWND>(window);
    if (target == nullptr || !IsWindow(target)) {
        return false;
    }
    if (IsIconic(target)) {
        ShowWindow(target, SW_RESTORE);
    }
    SetForegroundWindow(target);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // Windows may refuse or delay the change, so the actual foreground window decides the result.
    // With a zero wait it is still checked once.
    while (GetForegroundWindow() != target) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace parlomi::platform::win
