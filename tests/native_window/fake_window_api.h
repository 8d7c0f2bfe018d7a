/*
 * Lets window code run without a desktop, through a table of plain functions that act on a
 * FakeWindows object. Such functions cannot carry state, so they find their object through the
 * static `current`, which the constructor sets and the destructor clears. A table therefore works
 * only while a FakeWindows is alive, and its calls land in the one constructed last, whichever
 * object built it. A test sets the answers, lets the code call through the table and then reads
 * the records.
 */
#pragma once
// A window manager in memory for the native window code: one extended style per window, a
// DPI, a client origin, and a record of every call made through the table.

#include "window_api.h"

#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace parlomi::native::test {

struct FakeWindows {
    struct Call {
        std::string function;
        Handle hwnd;
        std::int64_t a = 0;  // index, attribute or message
        std::int64_t b = 0;  // value or flags
    };

    // Looked up with `operator[]`, so a window the test did not set up starts with style 0 and
    // previous procedure 0.
    std::map<Handle, Long> ex_style;
    std::map<Handle, LongPtr> wnd_proc;
    std::uint32_t dpi = 96;
    // Read when `api()` builds the table, so changing it later has no effect on a table already
    // handed out.
    bool has_dpi_function = true;
    Point client_origin{0, 0};  // screen position of the client area's top-left corner
    HResult backdrop_result = 0;
    bool previous_procedure_throws = false;
    LResult previous_procedure_answer = 1234;

    std::vector<Call> calls;
    // What the composition call received, copied while the records were alive.
    std::vector<WindowCompositionAttribData> composition_data;
    std::vector<AccentPolicy> accent_policies;
    std::vector<Margins> margins;
    std::vector<std::int32_t> attribute_values;

    static inline FakeWindows* current = nullptr;

    FakeWindows() { current = this; }
    // Clears the pointer even if an older object is still alive, so that object's table cannot be
    // used afterwards.
    ~FakeWindows() { current = nullptr; }

    int count(const std::string& function) const {
        int n = 0;
        for (const auto& call : calls) {
            n += call.function == function ? 1 : 0;
        }
        return n;
    }

    // The functions are matched to the table's entries by position, so their order here has to
    // follow the declaration of WindowApi.
    WindowApi api() const {
        WindowApi table{
            [](Handle hwnd, int index, LongPtr value) -> LongPtr {
                auto& f = *current;
                f.calls.push_back({"SetWindowLongPtrW", hwnd, index, value});
                // The procedure index has a map of its own; any other index is treated as the
                // extended style. Both return the value they replace, which is what lets a caller
                // put the old one back.
                if (index == kGwlpWndProc) {
                    const LongPtr previous = f.wnd_proc[hwnd];
                    f.wnd_proc[hwnd] = value;
                    return previous;
                }
                const Long previous = f.ex_style[hwnd];
                f.ex_style[hwnd] = static_cast<Long>(value);
                return previous;
            },
            [](Handle hwnd, int index) -> Long {
                current->calls.push_back({"GetWindowLongW", hwnd, index, 0});
                return current->ex_style[hwnd];
            },
            [](Handle hwnd, int index, Long value) -> Long {
                auto& f = *current;
                f.calls.push_back({"SetWindowLongW", hwnd, index, value});
                const Long previous = f.ex_style[hwnd];
                f.ex_style[hwnd] = value;
                return previous;
            },
            [](LongPtr previous, Handle hwnd, Message msg, WParam, LParam) -> LResult {
                auto& f = *current;
                // Recorded before the possible throw, so a failing call is counted too. The
                // procedure it was aimed at goes into `b`.
                f.calls.push_back({"CallWindowProcW", hwnd, msg, previous});
                if (f.previous_procedure_throws) {
                    throw std::runtime_error("previous procedure failed");
                }
                return f.previous_procedure_answer;
            },
            [](Handle hwnd, Point* point) -> bool {
                // Records the screen point before it is converted. With the origin at (100, 100),
                // the point (130, 130) is recorded as such and handed back as (30, 30).
                current->calls.push_back({"ScreenToClient", hwnd, point->x, point->y});
                point->x -= current->client_origin.x;
                point->y -= current->client_origin.y;
                return true;
            },
            [](Handle hwnd, Handle after, int x, int y, int cx, int cy,
               std::uint32_t flags) -> bool {
                // Folds six arguments into one number: `a` is 0 when all of them are zero or null
                // and 1 otherwise.
                const bool zero = after == nullptr && x == 0 && y == 0 && cx == 0 && cy == 0;
                current->calls.push_back({"SetWindowPos", hwnd, zero ? 0 : 1, flags});
                return true;
            },
            [](Handle hwnd) -> std::uint32_t {
                current->calls.push_back({"GetDpiForWindow", hwnd, 0, 0});
                return current->dpi;
            },
            [](Handle hwnd, std::uint32_t attribute, const void* value,
               std::uint32_t size) -> HResult {
                auto& f = *current;
                std::int32_t v = 0;
                // Only 4-byte values are read. Other sizes are stored as 0, so `attribute_values`
                // still gets one entry per call and stays in step with the calls.
                if (size == sizeof(v)) {
                    std::memcpy(&v, value, sizeof(v));
                }
                f.attribute_values.push_back(v);
                f.calls.push_back({"DwmSetWindowAttribute", hwnd, attribute, size});
                // Only the backdrop attribute can be refused; any other attribute succeeds
                // whatever the test has set.
                return attribute == kDwmwaSystemBackdropType ? f.backdrop_result : 0;
            },
            [](Handle hwnd, const Margins* m) -> HResult {
                current->margins.push_back(*m);
                current->calls.push_back({"DwmExtendFrameIntoClientArea", hwnd, 0, 0});
                return 0;
            },
            [](Handle hwnd, WindowCompositionAttribData* data) -> bool {
                auto& f = *current;
                f.composition_data.push_back(*data);
                // The pointer inside the copied record may be dead once the call returns, so the
                // policy is copied on its own. A wrong size leaves `accent_policies` without an
                // entry.
                if (data->Data != nullptr && data->SizeOfData == sizeof(AccentPolicy)) {
                    f.accent_policies.push_back(*static_cast<const AccentPolicy*>(data->Data));
                }
                f.calls.push_back({"SetWindowCompositionAttribute", hwnd, data->Attribute, 0});
                return true;
            },
            0x5150,
        };
        // A null entry stands for a system that does not offer this function.
        if (!has_dpi_function) {
            table.get_dpi_for_window = nullptr;
        }
        return table;
    }
};

// LPARAM of a mouse message at screen point (x, y).
inline LParam pack_point(int x, int y) {
    // The masks keep a negative x from spilling into the upper half: (-10, 5) becomes 0x0005FFF6.
    return static_cast<LParam>((static_cast<std::uint32_t>(y) & 0xFFFF) << 16 |
                               (static_cast<std::uint32_t>(x) & 0xFFFF));
}

}  // namespace parlomi::native::test
