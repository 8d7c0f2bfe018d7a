#pragma once
// The Win32 window vocabulary, spelled with our own types so that the decisions built on it
// compile and run on every system. On Windows the records match the system's own (checked
// where the system headers are available).

#include <cstddef>
#include <cstdint>

namespace parlomi::native {

using Handle = void*;           // HWND
using WParam = std::uintptr_t;  // WPARAM
using LParam = std::intptr_t;   // LPARAM
using LResult = std::intptr_t;  // LRESULT: pointer-sized, signed
using LongPtr = std::intptr_t;  // LONG_PTR
using Long = std::int32_t;      // LONG
using HResult = std::int32_t;   // HRESULT
using Message = std::uint32_t;  // UINT message number

struct Point {
    std::int32_t x;
    std::int32_t y;
};

// The leading fields of the system's MSG record, as a native event filter receives it.
struct MessageRecord {
    Handle hwnd;
    Message message;
    WParam wparam;
    LParam lparam;
    std::uint32_t time;
    Point pt;
};

// [left, top, right, bottom], edges included.
template <typename T>
struct Rect {
    T left;
    T top;
    T right;
    T bottom;

    constexpr bool contains(T x, T y) const {
        return left <= x && x <= right && top <= y && y <= bottom;
    }
};

inline constexpr Message kWmNcHitTest = 0x84;

inline constexpr int kHtTransparent = -1;
inline constexpr int kHtClient = 1;
inline constexpr int kHtCaption = 2;

inline constexpr int kGwlpWndProc = -4;
inline constexpr int kGwlExStyle = -20;

inline constexpr Long kWsExTransparent = 0x20;
inline constexpr Long kWsExLayered = 0x80000;

inline constexpr std::uint32_t kSwpNoSize = 0x1;
inline constexpr std::uint32_t kSwpNoMove = 0x2;
inline constexpr std::uint32_t kSwpNoZOrder = 0x4;
inline constexpr std::uint32_t kSwpFrameChanged = 0x20;
// Applies a changed frame without moving, resizing or reordering the window: 39.
inline constexpr std::uint32_t kSwpRefreshFrame =
    kSwpNoSize | kSwpNoMove | kSwpNoZOrder | kSwpFrameChanged;
static_assert(kSwpRefreshFrame == 39);

inline constexpr double kBaseDpi = 96.0;

// The screen point packed in a mouse message's LPARAM: x in the low 16 bits and y in the next
// 16, each a signed 16-bit number, so that monitors left of or above the primary one give
// negative coordinates.
constexpr Point decode_point(LParam lparam) {
    const auto word = [](std::uintptr_t bits) {
        const auto value = static_cast<std::int32_t>(bits & 0xFFFF);
        return value > 32767 ? value - 65536 : value;
    };
    const auto bits = static_cast<std::uintptr_t>(lparam);
    return {word(bits), word(bits >> 16)};
}

}  // namespace parlomi::native
