/*
 * Draws a push button whose hover glow is a single number, hover_opacity_, moved between 0 and 1
 * by a property animation. Enter and leave events set the animation's direction and start it where
 * needed; its steps go through set_hover_opacity(), which refreshes the style sheet and asks for a
 * repaint. paintEvent() then adds the accent outline and the focus ring on top of what the sheet
 * draws. Scale and glow meet in apply_style_sheet(), so a change to either keeps the other.
 */
#include "glass_button.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPropertyAnimation>

namespace parlomi {

namespace {

constexpr int kButtonHeight = 40;
constexpr qreal kOutlineRadius = 8.0;
constexpr qreal kOutlineWidth = 1.5;

constexpr qreal kFocusWidth = 2.0;

// Rounds to whole pixels: 13 at scale 1.25 is 16.25 and becomes 16.
int scaled(int value, qreal scale) {
    return qRound(value * scale);
}

// The first arg() call fills %1 to %3 together, and each later call fills the lowest marker left,
// so the order of the calls must follow radius, padding, font size. At scale 1.5 they become 12,
// 30 and 20 px.
QString button_rule(const QString& background, const QString& text_color, qreal scale) {
    return QStringLiteral(
               "QPushButton {"
               " background-color: %1;"
               " border: 1px solid %2;"
               " color: %3;"
               " border-radius: %4px;"
               " padding: 0 %5px;"
               " font-size: %6px;"
               " font-weight: 600;"
               " }")
        .arg(background, QString::fromLatin1(Theme::BORDER_SUBTLE), text_color)
        .arg(scaled(8, scale))
        .arg(scaled(20, scale))
        .arg(scaled(13, scale));
}

}  // namespace

// The animation finds its target by the name "hover_opacity", which must match the Q_PROPERTY in
// the header; the compiler does not check the string.
GlassButton::GlassButton(const QString& text, QWidget* parent, const QString& accent_color)
    : QPushButton(text, parent),
      accent_(accent_color),
      hover_animation_(new QPropertyAnimation(this, "hover_opacity", this)) {
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(kButtonHeight);
    hover_animation_->setDuration(kHoverFadeMs);
    hover_animation_->setStartValue(0.0);
    hover_animation_->setEndValue(1.0);
    hover_animation_->setEasingCurve(QEasingCurve::OutCubic);
    apply_style_sheet();
}

QString GlassButton::idle_style_sheet(qreal scale) {
    return button_rule(QStringLiteral("rgba(255, 255, 255, 0.05)"),
                       QString::fromLatin1(Theme::TEXT_SECONDARY), scale);
}

QString GlassButton::hover_style_sheet(qreal hover_opacity, qreal scale) {
    // The background's alpha runs from 0.05, the same as the idle sheet, up to 0.10 at full glow;
    // at half glow it is 0.075. Starting at the idle value avoids a jump in the background when
    // the fade begins.
    const qreal alpha = 0.05 + 0.05 * hover_opacity;
    return button_rule(QStringLiteral("rgba(255, 255, 255, %1)").arg(alpha, 0, 'g', 4),
                       QStringLiteral("white"), scale);
}

void GlassButton::set_scale(qreal scale) {
    // A zero or negative scale falls back to 1.0, so the button cannot shrink to nothing.
    scale_ = scale > 0.0 ? scale : 1.0;
    setFixedHeight(scaled(kButtonHeight, scale_));
    apply_style_sheet();
}

void GlassButton::set_hover_opacity(qreal value) {
    hover_opacity_ = value;
    apply_style_sheet();
    // The outline is painted outside the style sheet, so it needs its own repaint even when the
    // sheet's text comes out unchanged.
    update();
}

void GlassButton::apply_style_sheet() {
    const QString sheet =
        hover_opacity_ > 0.0 ? hover_style_sheet(hover_opacity_, scale_) : idle_style_sheet(scale_);
    // Setting a style sheet makes Qt restyle the widget, so an identical one is skipped.
    if (sheet != styleSheet()) {
        setStyleSheet(sheet);
    }
}

void GlassButton::enterEvent(QEnterEvent* event) {
    // A stopped animation restarts from its start value; skip that when the glow is already
    // full (an enter without a leave in between) so it does not drop to 0 and climb again.
    const bool already_full =
        hover_animation_->state() == QAbstractAnimation::Stopped && hover_opacity_ >= 1.0;
    // On a running animation this alone turns the fade around at its current strength, and start()
    // then has no effect. On a stopped one, start() begins at 0 for Forward and at 1 for Backward.
    hover_animation_->setDirection(QAbstractAnimation::Forward);
    if (!already_full) {
        hover_animation_->start();
    }
    QPushButton::enterEvent(event);
}

void GlassButton::leaveEvent(QEvent* event) {
    // Likewise a leave with no glow to fade must not flash the glow at full strength.
    const bool already_gone =
        hover_animation_->state() == QAbstractAnimation::Stopped && hover_opacity_ <= 0.0;
    hover_animation_->setDirection(QAbstractAnimation::Backward);
    if (!already_gone) {
        hover_animation_->start();
    }
    QPushButton::leaveEvent(event);
}

void GlassButton::paintEvent(QPaintEvent* event) {
    QPushButton::paintEvent(event);
    const bool focus_ring = hasFocus() && focusPolicy() != Qt::NoFocus;
    if (hover_opacity_ <= 0.0 && !focus_ring) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (focus_ring) {
        painter.setPen(QPen(QColor(Theme::FOCUS_RING), kFocusWidth));
        painter.setBrush(Qt::NoBrush);
        // The inset of 1 is half the pen's width of 2, which keeps the whole ring inside the
        // button instead of clipping its outer half.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), kOutlineRadius,
                                kOutlineRadius);
        if (hover_opacity_ <= 0.0) {
            return;
        }
    }
    QColor outline = accent_;
    // The outline reaches half opacity at full glow: a glow of 0.4 gives an alpha of 0.2. The
    // bounds keep the alpha valid if the property is set outside 0 to 1.
    outline.setAlphaF(static_cast<float>(qBound(0.0, hover_opacity_ * 0.5, 1.0)));
    painter.setPen(QPen(outline, kOutlineWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect().adjusted(1, 1, -1, -1)), kOutlineRadius, kOutlineRadius);
}

void GlassButton::keyPressEvent(QKeyEvent* event) {
    // Repeats from a held key are left out so that one press clicks once; they go to the base
    // class along with Space and the other keys.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        event->modifiers() == Qt::NoModifier && !event->isAutoRepeat()) {
        click();
        event->accept();
        return;
    }
    QPushButton::keyPressEvent(event);
}

}  // namespace parlomi
