/*
 * Computes the top-left corner of an overlay from a named anchor and two offsets. Both public
 * functions start from anchor_point(): one adds the offsets and clamps the result to the area, the
 * other subtracts the anchor point from a wanted position. Offsets from the second therefore lead
 * the first back to the same position, as long as it lies within the area.
 */
#include "overlay_placement.h"

#include "settings_schema.h"

#include <QStringList>

#include <algorithm>

namespace parlomi {

const QStringList& overlay_anchor_names() {
    static const QStringList names = [] {
        QStringList list;
        for (const SettingChoice& choice : setting_choices(setting::kOverlayPosition)) {
            list.append(QString::fromStdString(choice.value));
        }
        return list;
    }();
    return names;
}

namespace {

// Where the anchor puts the overlay before any offset.
QPoint anchor_point(const QRect& available, const QSize& window, const QString& anchor) {
    const QString name =
        overlay_anchor_names().contains(anchor) ? anchor : QStringLiteral("Bottom Center");
    const int left = available.left() + kOverlayMargin;
    // Uses left + width because QRect::right() is one pixel less. With left 0, width 1920 and a
    // window 200 wide this gives 1920 - 16 - 200 = 1704.
    const int right = available.left() + available.width() - kOverlayMargin - window.width();
    const int top = available.top() + kOverlayMargin;
    const int bottom = available.top() + available.height() - kOverlayMargin - window.height();
    const int center_x = available.left() + (available.width() - window.width()) / 2;
    const int center_y = available.top() + (available.height() - window.height()) / 2;

    // Each axis stays centred unless the name says otherwise: "Top Center" changes only y, and
    // "Center" changes neither.
    int x = center_x;
    if (name.endsWith(QLatin1String("Left"))) {
        x = left;
    } else if (name.endsWith(QLatin1String("Right"))) {
        x = right;
    }
    int y = center_y;
    if (name.startsWith(QLatin1String("Top"))) {
        y = top;
    } else if (name.startsWith(QLatin1String("Bottom"))) {
        y = bottom;
    }

    return {x, y};
}

}  // namespace

QPoint overlay_offsets_for(const QRect& available, const QSize& window, const QString& anchor,
                           const QPoint& position) {
    return position - anchor_point(available, window, anchor);
}

QPoint overlay_position(const QRect& available, const QSize& window, const QString& anchor,
                        int offset_x, int offset_y) {
    const QPoint anchored = anchor_point(available, window, anchor);
    int x = anchored.x();
    int y = anchored.y();
    // Offsets move the pill, but never off the screen.
    const int max_x = available.left() + std::max(0, available.width() - window.width());
    // std::clamp needs an upper bound no lower than the lower one; max(0, ...) ensures it, and a
    // window larger than the area sits at its top-left corner.
    const int max_y = available.top() + std::max(0, available.height() - window.height());
    x = std::clamp(x + offset_x, available.left(), max_x);
    y = std::clamp(y + offset_y, available.top(), max_y);
    return {x, y};
}

}  // namespace parlomi
