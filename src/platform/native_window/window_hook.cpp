/*
 * Replaces the procedure of one window and answers its hit tests. The system's calls arrive at
 * dispatch(), which finds the hook by window in a shared map and runs wnd_proc_callback(); that
 * asks on_nchittest() about hit tests and forwards other messages to the procedure saved by
 * install(). The map has no lock and relies on all use being on the UI thread.
 */
#include "window_hook.h"

#include <unordered_map>

namespace parlomi::native {
namespace {

// The installed hooks by window; the system procedure finds its hook here.
std::unordered_map<Handle, WindowHook*>& installed_hooks() {
    static std::unordered_map<Handle, WindowHook*> hooks;
    return hooks;
}

}  // namespace

// `api` is kept by reference, so the table must outlive the hook.
WindowHook::WindowHook(const WindowApi& api, Handle hwnd, int /*width*/, int /*height*/,
                       double initial_scale)
    : api_(api), hwnd_(hwnd), new_wnd_proc_(api.hook_procedure), current_scale_(initial_scale) {}

WindowHook::~WindowHook() {
    auto& hooks = installed_hooks();
    const auto it = hooks.find(hwnd_);
    // A hook that was never installed, or whose entry another hook has taken over, leaves the
    // window alone. The procedure is restored before the entry goes, so a message in between still
    // finds its hook.
    if (it != hooks.end() && it->second == this) {
        api_.set_window_long_ptr(hwnd_, kGwlpWndProc, old_wnd_proc_);
        hooks.erase(it);
    }
}

void WindowHook::install() {
    // Registered first: the system may call the new procedure before the write returns.
    installed_hooks()[hwnd_] = this;
    old_wnd_proc_ = api_.set_window_long_ptr(hwnd_, kGwlpWndProc, new_wnd_proc_);
}

void WindowHook::set_enabled(bool enabled) {
    if (enabled == enabled_) {
        return;
    }
    enabled_ = enabled;
    const Long style = api_.get_window_long(hwnd_, kGwlExStyle);
    // Disabling a window with style 0 gives 0x80020. Enabling it again clears only the transparent
    // bit and leaves 0x80000, so the layered style stays.
    const Long wanted =
        enabled ? (style & ~kWsExTransparent) : (style | kWsExTransparent | kWsExLayered);
    if (wanted != style) {
        api_.set_window_long_ptr(hwnd_, kGwlExStyle, static_cast<LongPtr>(wanted));
    }
    // Windows caches frame data, so a style change needs this call to take full effect. The flags
    // make it ignore the zero position and size and the null window.
    api_.set_window_pos(hwnd_, nullptr, 0, 0, 0, 0, kSwpRefreshFrame);
}

LResult WindowHook::wnd_proc_callback(Handle hwnd, Message msg, WParam wparam,
                                      LParam lparam) noexcept {
    // An exception must not leave through the system's calling code, and from a noexcept function
    // it would end the program.
    try {
        if (msg == kWmNcHitTest) {
            if (!enabled_) {
                return kHtTransparent;
            }
            const int answer = on_nchittest(lparam);
            // on_nchittest() returns 2 or -1, so a hit test is settled here and does not reach the
            // previous procedure.
            if (answer != 0) {
                return answer;
            }
        }
        return api_.call_window_proc(old_wnd_proc_, hwnd, msg, wparam, lparam);
    } catch (...) {
        return 0;
    }
}

int WindowHook::on_nchittest(LParam lparam) {
    if (api_.get_dpi_for_window != nullptr) {
        const std::uint32_t dpi = api_.get_dpi_for_window(hwnd_);
        if (dpi > 0) {
            // The scale is refreshed before the rectangle is built, so a move to another monitor
            // counts at once. At 144 DPI it is 1.5 and the area becomes 30, 30, 600, 180. A DPI of
            // 0 keeps the last scale.
            current_scale_ = dpi / kBaseDpi;
        }
    }
    const Rect<double> rect = scaled_rect();
    Point point = decode_point(lparam);
    // The message carries screen coordinates while the drag area is in client pixels.
    api_.screen_to_client(hwnd_, &point);
    return rect.contains(point.x, point.y) ? kHtCaption : kHtTransparent;
}

Rect<double> WindowHook::scaled_rect() const {
    return {kLogicalRect.left * current_scale_, kLogicalRect.top * current_scale_,
            kLogicalRect.right * current_scale_, kLogicalRect.bottom * current_scale_};
}

LResult WindowHook::dispatch(Handle hwnd, Message msg, WParam wparam, LParam lparam) noexcept {
    const auto& hooks = installed_hooks();
    const auto it = hooks.find(hwnd);
    if (it == hooks.end()) {
        return 0;
    }
    return it->second->wnd_proc_callback(hwnd, msg, wparam, lparam);
}

}  // namespace parlomi::native
