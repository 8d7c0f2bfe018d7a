#pragma once
// The window-manager functions that the overlay hook and the backdrop use, as one table of
// function pointers. On Windows system_window_api() fills it from user32 and dwmapi; tests
// fill it with fakes and watch the calls.

#include "backdrop_records.h"
#include "native_types.h"

namespace parlomi::native {

struct WindowApi {
    // SetWindowLongPtrW (SetWindowLongW with 32-bit values where the system lacks it).
    LongPtr (*set_window_long_ptr)(Handle hwnd, int index, LongPtr value);
    Long (*get_window_long)(Handle hwnd, int index);
    Long (*set_window_long)(Handle hwnd, int index, Long value);
    LResult (*call_window_proc)(LongPtr previous, Handle hwnd, Message msg, WParam wparam,
                                LParam lparam);
    bool (*screen_to_client)(Handle hwnd, Point* point);
    bool (*set_window_pos)(Handle hwnd, Handle insert_after, int x, int y, int cx, int cy,
                           std::uint32_t flags);
    // GetDpiForWindow; null on systems that lack it.
    std::uint32_t (*get_dpi_for_window)(Handle hwnd);

    HResult (*dwm_set_window_attribute)(Handle hwnd, std::uint32_t attribute, const void* value,
                                        std::uint32_t size);
    HResult (*dwm_extend_frame_into_client_area)(Handle hwnd, const Margins* margins);
    // SetWindowCompositionAttribute, which the published headers do not declare: looked up by
    // name in user32 when called; false when the system has none.
    bool (*set_window_composition_attribute)(Handle hwnd, WindowCompositionAttribData* data);

    // The address that a hooked window's procedure slot receives: a native procedure that
    // hands each message to WindowHook::dispatch().
    LongPtr hook_procedure;
};

#ifdef _WIN32
// The table of the running system; its optional entries are looked up when the program loads.
const WindowApi& system_window_api();
#endif

}  // namespace parlomi::native
