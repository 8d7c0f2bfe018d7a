#pragma once
// A 44x24 toggle switch: a rounded track (the active colour when on) and a white thumb.
//
// The thumb's left edge is the real-valued property `thumb_pos`: 3 when off, 23 when on. A user
// toggle (click or keyboard) slides it there over 200 ms (InOutCubic), starting from wherever it
// is, so a second click mid-slide reverses it. A state set by the program places it at once.
//
// The whole drawn track, thumb included, answers to the mouse (the widget is exactly the track),
// Space toggles it with the keyboard focus, and a ring in the focus colour round the thumb shows
// that focus.
// set_scale() multiplies the size (the thumb's positions stay in unscaled units).

#include "theme.h"

#include <QAbstractButton>
#include <QColor>

class QPropertyAnimation;

namespace parlomi {

class ModernSwitch : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(qreal thumb_pos READ thumb_pos WRITE set_thumb_pos)

  public:
    static constexpr int kWidth = 44;
    static constexpr int kHeight = 24;
    static constexpr qreal kThumbOff = 3.0;
    static constexpr qreal kThumbOn = 23.0;
    static constexpr int kSlideMs = 200;
    static constexpr const char* kTrackOffColor = "#2d2d3d";

    explicit ModernSwitch(QWidget* parent = nullptr,
                          const QString& active_color = Theme::ACCENT_GREEN);

    qreal thumb_pos() const { return thumb_pos_; }
    void set_thumb_pos(qreal value);

    QColor active_color() const { return active_color_; }

    void set_scale(qreal scale);
    qreal scale() const { return scale_; }

    QSize sizeHint() const override;

  protected:
    // Enter and Return press the button as Space does.
    void keyPressEvent(QKeyEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
    void nextCheckState() override;
    void checkStateSet() override;
    void paintEvent(QPaintEvent* event) override;

  private:
    qreal thumb_end() const { return isChecked() ? kThumbOn : kThumbOff; }

    QColor active_color_;
    qreal thumb_pos_ = kThumbOff;
    qreal scale_ = 1.0;
    QPropertyAnimation* thumb_animation_;
};

}  // namespace parlomi
