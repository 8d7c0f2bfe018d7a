/*
 * Filters by window and message first, so that `lparam` is decoded as a screen point only for the
 * overlay's hit tests, then maps that point and tests it against the pill.
 */
#include "hit_test_rule.h"

namespace parlomi::native {

std::optional<LResult> filter_hit_test(const MessageRecord& msg, Handle overlay,
                                       const Rect<int>& pill, const MapFromGlobal& map) {
    if (msg.hwnd != overlay || msg.message != kWmNcHitTest) {
        return std::nullopt;
    }
    const Point local = map(decode_point(msg.lparam));
    if (pill.contains(local.x, local.y)) {
        return std::nullopt;
    }
    return kHtTransparent;
}

}  // namespace parlomi::native
