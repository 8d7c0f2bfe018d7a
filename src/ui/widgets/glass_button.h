#pragma once
// A push button with a glass look and a soft glow that fades in on hover and out on leave.
//
// The glow strength is the real-valued property `hover_opacity` (0 to 1), driven by a 200 ms
// OutCubic animation. A cursor that leaves mid-fade reverses the running animation, so the glow
// fades back from its current strength. While the glow is above 0 the button wears the hover
// style sheet for the current strength and an accent outline; at 0 it wears the idle sheet.
// With the keyboard focus it wears a ring in the focus colour.

#include "theme.h"

#include <QColor>
#include <QPushButton>

class QPropertyAnimation;

namespace parlomi {

class GlassButton : public QPushButton {
    Q_OBJECT
    Q_PROPERTY(qreal hover_opacity READ hover_opacity WRITE set_hover_opacity)

  public:
    static constexpr int kHoverFadeMs = 200;

    explicit GlassButton(const QString& text, QWidget* parent = nullptr,
                         const QString& accent_color = Theme::ACCENT_CYAN);

    qreal hover_opacity() const { return hover_opacity_; }
    void set_hover_opacity(qreal value);

    QColor accent() const { return accent_; }

    // Sizes (height, padding, text) times `scale`, for windows that follow the interface scale.
    void set_scale(qreal scale);
    qreal scale() const { return scale_; }

    // The style sheet worn at rest, and the one worn at glow strength `hover_opacity` (> 0).
    static QString idle_style_sheet(qreal scale = 1.0);
    static QString hover_style_sheet(qreal hover_opacity, qreal scale = 1.0);

  protected:
    // Enter and Return press the button as Space does.
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    void apply_style_sheet();

    QColor accent_;
    qreal hover_opacity_ = 0.0;
    qreal scale_ = 1.0;
    QPropertyAnimation* hover_animation_;
};

}  // namespace parlomi
