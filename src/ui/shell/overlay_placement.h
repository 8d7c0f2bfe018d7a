#pragma once
// Where the overlay pill sits: one of nine anchor points of the screen's available area
// ("Top Left" … "Bottom Right", "Center"; "Bottom Center" by default), 16 pixels in from the
// edges it is anchored to, moved by the user's offsets and kept wholly on the screen. A pill the
// user dragged is kept as the offsets that put it back at the same place.

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

namespace parlomi {

inline constexpr int kOverlayMargin = 16;

// Top-left corner of a `window` sized overlay. An unknown anchor counts as "Bottom Center".
QPoint overlay_position(const QRect& available, const QSize& window, const QString& anchor,
                        int offset_x, int offset_y);

// The offsets that make overlay_position() put a `window` sized overlay at `position` (a
// position wholly within `available`) for `anchor`.
QPoint overlay_offsets_for(const QRect& available, const QSize& window, const QString& anchor,
                           const QPoint& position);

// The anchor names, in the order a screen offers them.
const QStringList& overlay_anchor_names();

}  // namespace parlomi
