#pragma once
// The always-on-top status pill: a glass card with a coloured status dot, the status text in
// capitals and the live level visualizer beneath it.
//
// Created hidden. On its own, every show applies the setting `opacity` and the first show places
// the window centred just above the bottom of the primary screen's available area; later shows
// keep wherever the user dragged it. A window whose owner places it and sets its look
// (set_self_placing(false)) is a plain view: shows neither move it nor read settings.
// UI thread only: callers on other threads post to the slots.

#include "frameless_window.h"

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

  public slots:
    // Shows `text` upper-cased and recolours the dot; `reason` (why an error happened) shows as
    // the pill's tooltip.
    void update_status(const QString& text, const QString& reason = {});
    // Forwards a level (0 to 1) to the visualizer.
    void update_visualizer(float amp);
    // Moves the window to above_taskbar_position() on the primary screen, if there is one.
    void center_above_taskbar();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void set_dot_color(const QString& color);

    QWidget* status_dot_;
    QLabel* status_label_;
    QLabel* reason_label_;
    AudioVisualizer* visualizer_;
    bool first_show_ = true;
    bool self_placing_ = true;
};

}  // namespace parlomi
