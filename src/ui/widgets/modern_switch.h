#pragma once
// A 44x24 toggle switch: a rounded track (the active colour when on) and a white thumb.
//
// The thumb's left edge is the real-valued property `thumb_pos`: 3 when off, 23 when on. A user
// toggle (click or keyboard) slides it there over 200 ms (InOutCubic), starting from wherever it
// is, so a second click mid-slide reverses it. A state set by the program places it at once.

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

  protected:
    void nextCheckState() override;
    void checkStateSet() override;
    void paintEvent(QPaintEvent* event) override;

  private:
    qreal thumb_end() const { return isChecked() ? kThumbOn : kThumbOff; }

    QColor active_color_;
    qreal thumb_pos_ = kThumbOff;
    QPropertyAnimation* thumb_animation_;
};

}  // namespace parlomi
