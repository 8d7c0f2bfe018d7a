#pragma once
// The always-on-top status pill: a glass card with a coloured status dot, the status text in
// capitals and the live level visualizer beneath it.
//
// Created hidden. On its own, every show applies the setting `opacity` and the first show places
// the window centred just above the bottom of the primary screen's available area; later shows
// keep wherever the user dragged it. A window whose owner places it and sets its look
// (set_self_placing(false)) is a plain view: shows neither move it nor read settings.
// UI thread only: callers on other threads post to the slots.
//
// Every size, font and the corner radius follow the interface scale (set_scale); a rescaled
// window stays wholly on its screen. The reason line under the status is one line, shortened
// with an ellipsis where it is too long, the whole reason in the pill's tooltip.
//
// The pill's drop shadow is painted from a picture made once per pill size, not blurred again
// for every frame of the visualizer: a frame repaints only the visualizer's area.
// On a Wayland desktop with a layer shell the pill is shown on an overlay surface that never
// takes the keyboard focus (overlay_surface_presenter.h); on one without, it stays off the
// screen, since a window of its own would take the focus.
//
// Only the pill takes the mouse where the system allows limiting it (X11: the window's input
// shape; the overlay surface: the pill's rounded shape; Windows: the window's hit tests, and the
// system backdrop is applied to its window): presses on the transparent margin around it reach
// the windows beneath, and a drag on the pill moves the window (on the overlay surface too). A
// dropped pill is kept wholly on the screen's available area (dropped_at tells where it came to
// rest). The click-through switch lets every press through, the pill's included.

#include "frameless_window.h"

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QRegion>
#include <QSize>
#include <QString>

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace parlomi {

class AudioVisualizer;
class ElidedLabel;

class OverlayWindow : public FramelessWindow {
    Q_OBJECT

  public:
    static constexpr int kWidth = 320;
    static constexpr int kHeight = 95;
    static constexpr int kDotSize = 14;
    static constexpr int kVisualizerHeight = 30;
    static constexpr int kGapAboveBottom = 15;

    OverlayWindow();

    // The dot colour for a status text: green when its upper-cased form contains "RECORDING",
    // else purple when it contains "THINKING", else cyan.
    static QString status_color(const QString& text);

    // Top-left corner of a `window` sized window centred horizontally in `available` (rounded
    // down) with 16 rows of `available` left free below it.
    static QPoint above_taskbar_position(const QRect& available, const QSize& window);

    AudioVisualizer* visualizer() const { return visualizer_; }

    // Sizes everything for the interface scale `factor` (clamped to 0.5..3; 1 is the base
    // size) and moves the window back onto its screen where the new size would leave it.
    void set_scale(double factor);
    double scale() const { return scale_; }

    // `at` (a top-left corner for a window of `window` size) moved the least so that the whole
    // window lies in `area`; the area's top-left corner when the window is larger.
    static QPoint kept_inside(const QPoint& at, const QSize& window, const QRect& area);

    // Makes the pill a tool window that is shown without activating, never takes the keyboard
    // focus (the text goes to the window the user was typing in) and stays out of the task bar
    // and the pager. Before the first show.
    void keep_focus_elsewhere();

    // Whether shows place the window and apply the opacity setting themselves (the default).
    void set_self_placing(bool self_placing) { self_placing_ = self_placing; }

    // The pill's rectangle in window coordinates: the only part that takes the mouse on X11.
    QRect pill_rect() const;
    // The pill's visible shape, its rectangle with the corners rounded, in window coordinates.
    QRegion pill_shape() const;
    // A `rect` with corners of `radius` rounded off, one rectangle per row of the corners (a
    // row keeps the pixels whose centre lies inside the rounded shape).
    static QRegion rounded_shape(const QRect& rect, int radius);

    // Makes the whole window transparent for the mouse (true) or lets the pill take it again.
    void set_click_through(bool on);
    bool click_through() const { return windowFlags().testFlag(Qt::WindowTransparentForInput); }

  public slots:
    // Shows `text` upper-cased and recolours the dot; `reason` (why an error happened) shows as
    // the pill's tooltip.
    void update_status(const QString& text, const QString& reason = {});
    // Forwards a level (0 to 1) to the visualizer.
    void update_visualizer(float amp);
    // Moves the window to above_taskbar_position() on the primary screen, if there is one.
    void center_above_taskbar();

    // The shadow beneath a pill of `pill` (in window coordinates) in a window of `window`
    // size: the pill's rounded shape, offset and blurred like the frame's own drop shadow.
    static QImage pill_shadow(const QSize& window, const QRect& pill);

  signals:
    // A drag of the pill ended with the window's top-left corner at `position` (already kept
    // on the screen).
    void dropped_at(QPoint position);

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

  private:
    // Where the window system has overlay surfaces (a Wayland layer shell), the pill shows on
    // one instead of as a window of its own.
    void show_on_overlay_surface();
    void set_dot_color(const QString& color);
    void limit_input_to_pill();
    void apply_scale();
    void keep_on_screen();
    int px(double logical) const;

    QVBoxLayout* window_layout_;
    QHBoxLayout* pill_layout_;
    QVBoxLayout* content_;
    QWidget* pill_;
    QWidget* status_dot_;
    QLabel* status_label_;
    ElidedLabel* reason_label_;
    AudioVisualizer* visualizer_;
    QImage shadow_;  // for the pill's current geometry
    QRect shadow_pill_;
    bool first_show_ = true;
    bool self_placing_ = true;
    bool dragging_ = false;
    double scale_ = 1.0;
    QString dot_color_;
};

}  // namespace parlomi
