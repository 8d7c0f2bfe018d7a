/*
 * Paints a rounded track, a fill as wide as the level and an optional mark line, repainting when a
 * setter changes what is shown.
 */
#include "level_bar.h"

#include "theme.h"

#include <QPainter>

#include <algorithm>

namespace parlomi {

LevelBar::LevelBar(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(8);
}

QSize LevelBar::sizeHint() const {
    return QSize(200, height());
}

void LevelBar::set_level(double level) {
    // Clamping before the comparison means a run of readings above 1.0 all count as 1.0 and cause
    // a single repaint.
    level = std::clamp(level, 0.0, 1.0);
    if (level != level_) {
        level_ = level;
        update();
    }
}

void LevelBar::set_mark(std::optional<double> mark) {
    if (mark) {
        *mark = std::clamp(*mark, 0.0, 1.0);
    }
    mark_ = mark;
    update();
}

void LevelBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF track(0, 0, width(), height());
    const qreal radius = height() / 2.0;
    painter.setBrush(QColor(Theme::BG_DARK));
    painter.drawRoundedRect(track, radius, radius);
    if (level_ > 0.0) {
        // Reaching the mark counts as above it: level 0.3 with mark 0.3 is green. Without a mark
        // the fill stays cyan.
        const bool above = mark_ && level_ >= *mark_;
        painter.setBrush(QColor(above ? Theme::ACCENT_GREEN : Theme::ACCENT_CYAN));
        painter.drawRoundedRect(QRectF(0, 0, width() * level_, height()), radius, radius);
    }
    if (mark_) {
        painter.setBrush(Qt::white);
        // The line is 2 pixels wide, so its centre stays 1 pixel inside the ends: on a 200 pixel
        // bar, mark 0.0 covers 0 to 2 and mark 1.0 covers 198 to 200.
        const qreal x = std::clamp(width() * *mark_, 1.0, width() - 1.0);
        painter.drawRect(QRectF(x - 1, 0, 2, height()));
    }
}

}  // namespace parlomi
