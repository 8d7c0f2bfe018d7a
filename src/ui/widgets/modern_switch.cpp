#include "modern_switch.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPropertyAnimation>

namespace parlomi {

namespace {
constexpr qreal kTrackRadius = 12.0;
constexpr int kThumbRadius = 9;
constexpr qreal kFocusWidth = 2.0;
}  // namespace

ModernSwitch::ModernSwitch(QWidget* parent, const QString& active_color)
    : QAbstractButton(parent),
      active_color_(active_color),
      thumb_animation_(new QPropertyAnimation(this, "thumb_pos", this)) {
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(kWidth, kHeight);
    // No start value: every run starts from the thumb's current position.
    thumb_animation_->setDuration(kSlideMs);
    thumb_animation_->setEasingCurve(QEasingCurve::InOutCubic);
}

void ModernSwitch::set_scale(qreal scale) {
    scale_ = scale > 0.0 ? scale : 1.0;
    setFixedSize(sizeHint());
    update();
}

QSize ModernSwitch::sizeHint() const {
    return QSize(qRound(kWidth * scale_), qRound(kHeight * scale_));
}

// Everything the switch draws, from the track's left end to its right end, knob included.
bool ModernSwitch::hitButton(const QPoint& pos) const {
    return rect().contains(pos);
}

void ModernSwitch::set_thumb_pos(qreal value) {
    thumb_pos_ = value;
    update();
}

// Reached only through a user toggle (click(), which also serves keyboard activation).
void ModernSwitch::nextCheckState() {
    QAbstractButton::nextCheckState();
    thumb_animation_->stop();
    thumb_animation_->setEndValue(thumb_end());
    thumb_animation_->start();
}

// Qt calls this for setChecked() by the program, never for the flip inside nextCheckState().
void ModernSwitch::checkStateSet() {
    QAbstractButton::checkStateSet();
    thumb_animation_->stop();
    set_thumb_pos(thumb_end());
}

void ModernSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.scale(static_cast<qreal>(width()) / kWidth, static_cast<qreal>(height()) / kHeight);

    painter.setBrush(isChecked() ? active_color_ : QColor(kTrackOffColor));
    painter.drawRoundedRect(QRectF(0, 0, kWidth, kHeight), kTrackRadius, kTrackRadius);

    // With the keyboard focus the thumb wears a ring in the focus colour; the track stays as it
    // is, so the switch reads the same, only marked.
    painter.setBrush(Qt::white);
    if (hasFocus()) {
        painter.setPen(QPen(QColor(Theme::FOCUS_RING), kFocusWidth));
    }
    const int centre_x = static_cast<int>(thumb_pos_ + kThumbRadius);
    painter.drawEllipse(QPoint(centre_x, kHeight / 2), kThumbRadius, kThumbRadius);
}

void ModernSwitch::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        event->modifiers() == Qt::NoModifier && !event->isAutoRepeat()) {
        click();
        event->accept();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

}  // namespace parlomi
