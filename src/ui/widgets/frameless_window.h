#pragma once
// Base of the widget windows: frameless, always on top, no system shadow, translucent
// background (only painted cards show), and movable by dragging with the left button wherever
// no child widget takes the press. The drag starts from where the window system has the window
// at the press, so it follows the pointer even where the toolkit's idea of the position went
// stale.

#include <QPoint>
#include <QWidget>

#include <optional>

namespace parlomi {

class FramelessWindow : public QWidget {
    Q_OBJECT

  public:
    static constexpr Qt::WindowFlags kWindowFlags =
        Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint;

    explicit FramelessWindow(QWidget* parent = nullptr);

  signals:
    // The user moved the window by dragging it.
    void dragged();

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    // Cursor position minus the window's top-left corner at the last left press on the window;
    // empty when no drag is under way.
    std::optional<QPoint> drag_offset_;
};

}  // namespace parlomi
