/*
 * Draws a scrolling history of audio levels as bars or as a mirrored line. While the widget is
 * shown, a timer shifts the history one place per tick, appends the current level and requests a
 * repaint. set_amplitude only stores its value, so of several calls between two ticks just the
 * last one shows. Each repaint reads the style setting again, so a change needs no restart.
 */
#include "audio_visualizer.h"

#include "config_manager.h"
#include "theme.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>

namespace parlomi {

namespace {

constexpr qreal kBarHeightShare = 0.9;
constexpr qreal kBarGap = 3.0;
constexpr qreal kBarRadius = 3.0;
// Applied on both sides of the centre, so a level of 1 spans 0.9 of the height, as a bar does.
constexpr qreal kLineHeightShare = 0.45;
constexpr int kGlowAlpha = 60;
constexpr qreal kGlowWidth = 4.0;
constexpr qreal kCoreWidth = 2.0;

bool bar_style_selected() {
    const Json style = ConfigManager::instance().get("visualizer_style");
    // Anything but the string "bar" selects the line; the type check comes first because get_ref
    // throws on a mismatch.
    return style.is_string() && style.get_ref<const std::string&>() == "bar";
}

}  // namespace

AudioVisualizer::AudioVisualizer(QWidget* parent) : QWidget(parent), timer_(new QTimer(this)) {
    timer_->setInterval(kTickMs);
    connect(timer_, &QTimer::timeout, this, &AudioVisualizer::update_animation);
}

void AudioVisualizer::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    timer_->start();
}

void AudioVisualizer::hideEvent(QHideEvent* event) {
    timer_->stop();
    QWidget::hideEvent(event);
}

void AudioVisualizer::set_amplitude(float amp) {
    amplitude_ = amp;
}

void AudioVisualizer::update_animation() {
    std::shift_left(history_.begin(), history_.end(), 1);
    // A random floor, not an addition: quiet input still moves a little, while a louder amplitude
    // passes through unchanged.
    const float jitter = kJitterMin + static_cast<float>(QRandomGenerator::global()->bounded(
                                          static_cast<double>(kJitterMax - kJitterMin)));
    history_.back() = std::max(amplitude_, jitter);
    update();
}

void AudioVisualizer::paintEvent(QPaintEvent*) {
    const bool bars = bar_style_selected();

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal w = width();
    const qreal h = height();
    // Puts y = 0 at mid-height, which both paint methods rely on to draw symmetrically.
    painter.translate(0.0, h / 2.0);
    if (bars) {
        paint_bars(painter, w, h);
    } else {
        paint_line(painter, w, h);
    }
}

void AudioVisualizer::paint_bars(QPainter& painter, qreal w, qreal h) const {
    const qreal slot_width = w / kBars;
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < kBars; ++i) {
        const qreal bar_height = history_[i] * (kBarHeightShare * h);
        const qreal x = i * slot_width;
        // Spans this bar's own height, so even a short bar runs through both colours.
        QLinearGradient gradient(0.0, -bar_height / 2.0, 0.0, bar_height / 2.0);
        gradient.setColorAt(0.0, QColor(Theme::ACCENT_PURPLE));
        gradient.setColorAt(1.0, QColor(Theme::ACCENT_CYAN));
        painter.setBrush(gradient);
        // The gap comes off both sides: at scale 1 a 10-wide slot holds a 4-wide bar.
        painter.drawRoundedRect(QRectF(x + kBarGap * scale_, -bar_height / 2.0,
                                       slot_width - 2 * kBarGap * scale_, bar_height),
                                kBarRadius * scale_, kBarRadius * scale_);
    }
}

void AudioVisualizer::paint_line(QPainter& painter, qreal w, qreal h) const {
    // One interval fewer than points, so the line touches both edges.
    const qreal dx = w / (kBars - 1);
    const qreal scale = kLineHeightShare * h;
    QPainterPath upper(QPointF(0.0, -history_[0] * scale));
    QPainterPath lower(QPointF(0.0, history_[0] * scale));
    for (int i = 1; i < kBars; ++i) {
        upper.lineTo(i * dx, -history_[i] * scale);
        lower.lineTo(i * dx, history_[i] * scale);
    }
    painter.setBrush(Qt::NoBrush);

    QColor glow(Theme::ACCENT_CYAN);
    glow.setAlpha(kGlowAlpha);
    // The wide translucent stroke goes first so that the white core lies on top.
    painter.setPen(QPen(glow, kGlowWidth * scale_));
    painter.drawPath(upper);
    painter.drawPath(lower);

    painter.setPen(QPen(Qt::white, kCoreWidth * scale_));
    painter.drawPath(upper);
    painter.drawPath(lower);
}

}  // namespace parlomi
