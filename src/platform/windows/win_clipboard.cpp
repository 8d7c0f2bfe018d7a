/*
 * Puts UTF-8 text on the Windows clipboard as UTF-16. The text is first copied into a movable
 * global block, then a temporary message-only window opens the clipboard, empties it and hands the
 * block over. Until that hand-over succeeds the block belongs to this code; afterwards the system
 * owns it. Failures surface as Error with the Windows error code.
 */
#include "win_clipboard.h"

#include "platform_error.h"
#include "utf8.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace parlomi::platform::win {
namespace {

std::string last_error(const char* what) {
    return std::string(what) + " (error " + std::to_string(GetLastError()) + ")";
}

// A message-only window to own the clipboard: with no owner, EmptyClipboard leaves the
// clipboard ownerless and SetClipboardData may fail.
class OwnerWindow {
  public:
    OwnerWindow()
        : window_(CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  GetModuleHandleW(nullptr), nullptr)) {
        if (window_ == nullptr) {
            throw Error(last_error("cannot create the clipboard owner window"));
        }
    }
    ~OwnerWindow() { DestroyWindow(window_); }
    HWND get() const { return window_; }

  private:
    HWND window_;
};

// Another program may hold the clipboard open for a moment.
void open_clipboard(HWND owner) {
    // Up to 20 tries with 20 ms after each failed one, so a clipboard that stays busy blocks the
    // caller for about 400 ms before the throw.
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (OpenClipboard(owner)) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw Error(last_error("the clipboard is held open by another program"));
}

}  // namespace

void WinClipboard::set_text(std::string_view text) {
    const std::u16string wide = encode_utf16(decode_utf8(text));
    // The format needs a terminating zero, hence the extra unit: "hi" takes (2 + 1) * 2 = 6 bytes.
    const SIZE_T bytes = (wide.size() + 1) * sizeof(char16_t);
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (memory == nullptr) {
        throw Error(last_error("cannot allocate memory for the clipboard"));
    }
    void* target = GlobalLock(memory);
    std::memcpy(target, wide.c_str(), bytes);
    GlobalUnlock(memory);

    OwnerWindow owner;
    try {
        open_clipboard(owner.get());
    } catch (...) {
        GlobalFree(memory);
        throw;
    }
    EmptyClipboard();
    const bool placed = SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
    // The message is built before CloseClipboard, which could overwrite the thread's last error
    // code.
    const std::string error = placed ? std::string() : last_error("cannot set the clipboard");
    CloseClipboard();
    if (!placed) {
        GlobalFree(memory);  // still ours when SetClipboardData failed
        throw Error(error);
    }
}

}  // namespace parlomi::platform::win
