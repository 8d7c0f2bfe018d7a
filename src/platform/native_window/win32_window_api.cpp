// The window-manager table of the running Windows system.

#include "window_api.h"
#include "window_hook.h"

#include <dwmapi.h>
#include <windows.h>

#include <cstddef>

namespace parlomi::native {
namespace {

// These checks let the code exchange values and records with the system without translating
// constants or offsets. A mismatch stops the build instead of shifting fields at run time.
static_assert(sizeof(Point) == sizeof(POINT));
static_assert(offsetof(MessageRecord, hwnd) == offsetof(MSG, hwnd));
static_assert(offsetof(MessageRecord, message) == offsetof(MSG, message));
static_assert(offsetof(MessageRecord, wparam) == offsetof(MSG, wParam));
static_assert(offsetof(MessageRecord, lparam) == offsetof(MSG, lParam));
static_assert(offsetof(MessageRecord, time) == offsetof(MSG, time));
static_assert(offsetof(MessageRecord, pt) == offsetof(MSG, pt));
static_assert(sizeof(Margins) == sizeof(MARGINS));
static_assert(sizeof(LResult) == sizeof(LRESULT) && sizeof(LParam) == sizeof(LPARAM));
static_assert(kWmNcHitTest == WM_NCHITTEST && kHtTransparent == HTTRANSPARENT &&
              kHtCaption == HTCAPTION && kHtClient == HTCLIENT);
static_assert(kGwlpWndProc == GWLP_WNDPROC && kGwlExStyle == GWL_EXSTYLE);
static_assert(kWsExTransparent == WS_EX_TRANSPARENT && kWsExLayered == WS_EX_LAYERED);
static_assert(kSwpRefreshFrame == (SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_FRAMECHANGED));

HWND to_hwnd(Handle handle) {
    return static_cast<HWND>(handle);
}

// A function of user32 by name; null when this system has none.
template <typename Function>
Function user32_function(const char* name) {
    // GetModuleHandleW finds a module that is already loaded and does not add a reference, so
    // there is nothing to release afterwards.
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    if (user32 == nullptr) {
        return nullptr;
    }
    // Through a plain function pointer type, which every function pointer converts to.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(user32, name)));
}

using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
using SetWindowCompositionAttributeFn = BOOL(WINAPI*)(HWND, WindowCompositionAttribData*);

// The system calls a window procedure with the CALLBACK convention, which differs from the
// ordinary C++ one on 32-bit Windows, so WindowHook::dispatch cannot go into the procedure slot
// directly.
LRESULT CALLBACK hook_procedure(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    return WindowHook::dispatch(hwnd, msg, wparam, lparam);
}

// Looked up once, when the program loads.
const GetDpiForWindowFn get_dpi_for_window_fn =
    user32_function<GetDpiForWindowFn>("GetDpiForWindow");

// The entries are positional and must follow the member order of WindowApi. The table must also
// stay below get_dpi_for_window_fn: objects in one source file are initialized from top to bottom,
// and above it the pointer would still read as null.
const WindowApi kSystemApi{
    [](Handle hwnd, int index, LongPtr value) -> LongPtr {
        // Returns the value that was replaced, which is how WindowHook::install() gets the
        // previous procedure.
        return SetWindowLongPtrW(to_hwnd(hwnd), index, value);
    },
    [](Handle hwnd, int index) -> Long { return GetWindowLongW(to_hwnd(hwnd), index); },
    [](Handle hwnd, int index, Long value) -> Long {
        return SetWindowLongW(to_hwnd(hwnd), index, value);
    },
    [](LongPtr previous, Handle hwnd, Message msg, WParam wparam, LParam lparam) -> LResult {
        // The previous value may be a special handle instead of a callable address, for instance
        // between ANSI and Unicode windows; CallWindowProcW handles both, a direct call would not.
        return CallWindowProcW(reinterpret_cast<WNDPROC>(previous), to_hwnd(hwnd), msg, wparam,
                               lparam);
    },
    [](Handle hwnd, Point* point) -> bool {
        // LONG and std::int32_t are different types of the same size, so the point is copied
        // through a POINT instead of casting the pointer. It is copied back whether or not the
        // call succeeded, and only the return value tells which.
        POINT p{point->x, point->y};
        const bool ok = ScreenToClient(to_hwnd(hwnd), &p) != FALSE;
        *point = {static_cast<std::int32_t>(p.x), static_cast<std::int32_t>(p.y)};
        return ok;
    },
    [](Handle hwnd, Handle after, int x, int y, int cx, int cy, std::uint32_t flags) -> bool {
        return SetWindowPos(to_hwnd(hwnd), to_hwnd(after), x, y, cx, cy, flags) != FALSE;
    },
    get_dpi_for_window_fn == nullptr ? nullptr : +[](Handle hwnd) -> std::uint32_t {
        // Reached only when the lookup succeeded, since otherwise the table holds null here. The
        // unary plus turns the lambda into a function pointer, without which the conditional would
        // have no common type with nullptr.
        return get_dpi_for_window_fn(to_hwnd(hwnd));
    },
    [](Handle hwnd, std::uint32_t attribute, const void* value, std::uint32_t size) -> HResult {
        return DwmSetWindowAttribute(to_hwnd(hwnd), attribute, value, size);
    },
    [](Handle hwnd, const Margins* margins) -> HResult {
        MARGINS native{margins->cxLeftWidth, margins->cxRightWidth, margins->cyTopHeight,
                       margins->cyBottomHeight};
        return DwmExtendFrameIntoClientArea(to_hwnd(hwnd), &native);
    },
    [](Handle hwnd, WindowCompositionAttribData* data) -> bool {
        const auto set =
            user32_function<SetWindowCompositionAttributeFn>("SetWindowCompositionAttribute");
        // The null test comes first, so a system without the function yields false and no call is
        // made.
        return set != nullptr && set(to_hwnd(hwnd), data) != FALSE;
    },
    reinterpret_cast<LongPtr>(&hook_procedure),
};

}  // namespace

// Must not be used while static objects of other source files are being initialized, because the
// table may not be filled yet at that point.
const WindowApi& system_window_api() {
    return kSystemApi;
}

}  // namespace parlomi::native
