/*
 * Turns a press on the groove of a horizontal slider into a drag. The press sets groove_drag_, and
 * while it is set, moves and the left button's release take their value from value_at() instead of
 * going to QSlider. All other mouse input keeps QSlider's own handling.
 */
#include "modern_slider.h"

#include "theme.h"

#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionSlider>

namespace parlomi {

ModernSlider::ModernSlider(Qt::Orientation orientation, QWidget* parent)
    : QSlider(orientation, parent) {
    setStyleSheet(style_sheet());
}

int ModernSlider::value_at(const QPoint& pos) const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect groove =
        style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
    const QRect handle =
        style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    // The handle's left edge can travel only this far. With a 200 px groove at x = 0 and a 20 px
    // handle, span is 180; a press at x = 100 gives offset 90, the middle of the range. Offsets
    // beyond either end yield the minimum or maximum.
    const int span = groove.width() - handle.width();
    const int offset = pos.x() - groove.x() - handle.width() / 2;
    return QStyle::sliderValueFromPosition(minimum(), maximum(), offset, span, option.upsideDown);
}

void ModernSlider::mousePressEvent(QMouseEvent* event) {
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect handle =
        style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    // A press on the handle stays with QSlider, which keeps the grabbed point under the cursor
    // instead of centring the handle there.
    if (event->button() != Qt::LeftButton || orientation() != Qt::Horizontal ||
        handle.contains(event->position().toPoint())) {
        QSlider::mousePressEvent(event);
        return;
    }
    groove_drag_ = true;
    // Down comes before the move, because sliderMoved() is emitted only while the slider is down.
    setSliderDown(true);
    setSliderPosition(value_at(event->position().toPoint()));
    event->accept();
}

void ModernSlider::mouseMoveEvent(QMouseEvent* event) {
    if (!groove_drag_) {
        QSlider::mouseMoveEvent(event);
        return;
    }
    setSliderPosition(value_at(event->position().toPoint()));
    event->accept();
}

void ModernSlider::mouseReleaseEvent(QMouseEvent* event) {
    if (!groove_drag_ || event->button() != Qt::LeftButton) {
        QSlider::mouseReleaseEvent(event);
        return;
    }
    groove_drag_ = false;
    setSliderPosition(value_at(event->position().toPoint()));
    // Released last: with tracking off, this is what turns the final position into the value.
    setSliderDown(false);
    event->accept();
}

void ModernSlider::set_scale(qreal scale) {
    setStyleSheet(style_sheet(scale > 0.0 ? scale : 1.0));
}

QString ModernSlider::style_sheet(qreal scale) {
    // Each size is rounded on its own: at scale 1.5, 7 becomes 10.5 and then 11.
    const auto px = [scale](int value) { return QString::number(qRound(value * scale)); };
    return QStringLiteral(
               "QSlider::groove:horizontal { border: 1px solid %1; height: %4px;"
               " background: %1; margin: %5px 0; border-radius: %5px; }\n"
               "QSlider::handle:horizontal { background: %2; border: %5px solid white;"
               " width: %6px; height: %6px; margin: -%7px 0; border-radius: %8px; }\n"
               "QSlider::handle:horizontal:focus { border: %5px solid %3; }\n"
               "QSlider::add-page:horizontal { background: %1; }\n"
               "QSlider::sub-page:horizontal { background: %2; border-radius: %5px; }")
        .arg(Theme::BG_DARK, Theme::ACCENT_CYAN, Theme::FOCUS_RING, px(4), px(2), px(16), px(7),
             px(8));
}

}  // namespace parlomi
