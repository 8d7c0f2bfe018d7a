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
// The pill's drop shadow is painted from a picture made once per pill size, not blurred again
// for every frame of the visualizer: a frame repaints only the visualizer's area.
// On a Wayland desktop with a layer shell the pill is shown on an overlay surface that never
// takes the keyboard focus (overlay_surface_presenter.h); on one without, it stays off the
// screen, since a window of its own would take the focus.
//
// Only the pill takes the mouse (X11: the window's input shape; Windows: its hit tests, and
// the system backdrop is applied to its window): presses on the transparent margin around it
// reach the windows beneath, and a drag on the pill moves the window. The click-through switch lets every press through, the pill's included.

#include "frameless_window.h"

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

class QLabel;

namespace parlomi {

class AudioVisualizer;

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

    // Whether shows place the window and apply the opacity setting themselves (the default).
    void set_self_placing(bool self_placing) { self_placing_ = self_placing; }

    // The pill's rectangle in window coordinates: the only part that takes the mouse.
    QRect pill_rect() const;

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

  protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

  private:
    // Where the window system has overlay surfaces (a Wayland layer shell), the pill shows on
    // one instead of as a window of its own.
    void show_on_overlay_surface();
    void set_dot_color(const QString& color);
    void limit_input_to_pill();

    QWidget* pill_;
    QWidget* status_dot_;
    QLabel* status_label_;
    QLabel* reason_label_;
    AudioVisualizer* visualizer_;
    QImage shadow_;  // for the pill's current geometry
    QRect shadow_pill_;
    bool first_show_ = true;
    bool self_placing_ = true;
};

}  // namespace parlomi
