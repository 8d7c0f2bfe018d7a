#pragma once
// Shows a top-level widget (the status pill) on a platform overlay surface instead of as a
// window of its own, where the window system has such surfaces (a Wayland layer shell): a
// Wayland toplevel would take the keyboard focus from the window the text is meant for.
//
// The widget stays a widget: it is shown and hidden, moved and repainted as before, but never
// appears on the screen itself (Qt::WA_DontShowOnScreen). While it is shown, its rendering is
// copied to the surface about 30 times a second, at the place its position says, with the
// window opacity applied, and the surface takes the mouse only on the pill's shape. A
// left-button drag on the pill moves the widget (kept wholly on its screen), and with it the
// surface.
//
// UI thread.

#include "overlay_surface.h"

#include <QObject>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QRegion>
#include <QTimer>

#include <functional>
#include <memory>

class QWidget;

namespace parlomi {

// Where a window at `window` sits on a screen `screen`, as edges and margins: an axis whose two
// margins are equal (within a pixel) is centred, else the nearer edge holds it.
platform::OverlayPlacement overlay_placement(const QRect& screen, const QRect& window);

// The top-left corner of a `window` sized rectangle moved to `wanted`, kept wholly on `screen`
// (at its top-left corner when it is larger than the screen).
QPoint keep_on_screen(const QRect& screen, const QSize& window, const QPoint& wanted);

class OverlaySurfacePresenter : public QObject {
    Q_OBJECT

  public:
    // `input` gives the part of the widget that takes the mouse (empty: none); `dragged` is
    // called after each move of the widget by a drag of the user, `dropped` once when a drag
    // that moved it ends.
    OverlaySurfacePresenter(QWidget& widget, std::unique_ptr<platform::OverlaySurface> surface,
                            std::function<QRegion()> input, std::function<void()> dragged = {},
                            std::function<void()> dropped = {});
    ~OverlaySurfacePresenter() override;

    // Copies the widget's look to the surface now.
    void present();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void on_drag(const platform::OverlayDrag& drag);
    QRect screen_area() const;

    QWidget& widget_;
    std::unique_ptr<platform::OverlaySurface> surface_;
    std::function<QRegion()> input_;
    std::function<void()> dragged_;
    std::function<void()> dropped_;
    QTimer frames_;
    bool failed_ = false;
    bool dragging_ = false;
    bool drag_moved_widget_ = false;
    QPoint drag_origin_;  // the widget's position when the drag began
    QPointF drag_moved_;  // how far the pointer has moved since
};

}  // namespace parlomi
