#include "glass_button.h"

#include <QPainter>
#include <QPropertyAnimation>

namespace parlomi {

namespace {

constexpr int kButtonHeight = 40;
constexpr qreal kOutlineRadius = 8.0;
constexpr qreal kOutlineWidth = 1.5;

QString button_rule(const QString& background, const QString& text_color) {
    return QStringLiteral(
               "QPushButton {"
               " background-color: %1;"
               " border: 1px solid %2;"
               " color: %3;"
               " border-radius: 8px;"
               " padding: 0 20px;"
               " font-size: 13px;"
               " font-weight: 600;"
               " }")
        .arg(background, QString::fromLatin1(Theme::BORDER_SUBTLE), text_color);
}

}  // namespace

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

QString GlassButton::idle_style_sheet() {
    return button_rule(QStringLiteral("rgba(255, 255, 255, 0.05)"),
                       QString::fromLatin1(Theme::TEXT_SECONDARY));
}

QString GlassButton::hover_style_sheet(qreal hover_opacity) {
    const qreal alpha = 0.05 + 0.05 * hover_opacity;
    return button_rule(QStringLiteral("rgba(255, 255, 255, %1)").arg(alpha, 0, 'g', 4),
                       QStringLiteral("white"));
}

void GlassButton::set_hover_opacity(qreal value) {
    hover_opacity_ = value;
    apply_style_sheet();
    update();
}

void GlassButton::apply_style_sheet() {
    const QString sheet =
        hover_opacity_ > 0.0 ? hover_style_sheet(hover_opacity_) : idle_style_sheet();
    if (sheet != styleSheet()) {
        setStyleSheet(sheet);
    }
}

void GlassButton::enterEvent(QEnterEvent* event) {
    // A stopped animation restarts from its start value; skip that when the glow is already
    // full (an enter without a leave in between) so it does not drop to 0 and climb again.
    const bool already_full =
        hover_animation_->state() == QAbstractAnimation::Stopped && hover_opacity_ >= 1.0;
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
    if (hover_opacity_ <= 0.0) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor outline = accent_;
    outline.setAlphaF(static_cast<float>(qBound(0.0, hover_opacity_ * 0.5, 1.0)));
    painter.setPen(QPen(outline, kOutlineWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect().adjusted(1, 1, -1, -1)), kOutlineRadius, kOutlineRadius);
}

}  // namespace parlomi
