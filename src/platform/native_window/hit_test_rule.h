#pragma once
// The decision of the overlay's native event filter: hit tests of the overlay window outside
// the pill are answered as transparent; inside the pill, and for every other message, the
// message is left to normal processing.

#include "native_types.h"

#include <functional>
#include <optional>

namespace parlomi::native {

// The pill in the window's own logical coordinates.
inline constexpr Rect<int> kPillRect{60, 100, 440, 200};

// Maps a global logical point to the overlay's local coordinates.
using MapFromGlobal = std::function<Point(Point)>;

// The answer for `msg` when the filter handles it; empty when the message passes on.
std::optional<LResult> filter_hit_test(const MessageRecord& msg, Handle overlay,
                                       const Rect<int>& pill, const MapFromGlobal& map);

}  // namespace parlomi::native
