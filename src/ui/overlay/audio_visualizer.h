#pragma once
// A small scrolling display of the microphone level: 12 slots, newest on the right, drawn as
// purple-to-cyan bars or as a mirrored neon line, as the setting `visualizer_style` says at the
// moment of painting ("bar" for bars, anything else for the line).
//
// A 16 ms timer, running while the widget is shown, shifts the history by one slot and
// appends the last level received (or a faint random shimmer of 0.01-0.03 when that is lower),
// then repaints. A hidden display runs no timer at all, so an idle application does not wake
// up for it. The last level is shown until another arrives; nothing decays it.
// UI thread only.

#include <QWidget>

#include <array>

class QPainter;
class QTimer;

namespace parlomi {

class AudioVisualizer : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kBars = 12;
    static constexpr int kTickMs = 16;
    static constexpr float kJitterMin = 0.01f;
    static constexpr float kJitterMax = 0.03f;

    using History = std::array<float, kBars>;

    explicit AudioVisualizer(QWidget* parent = nullptr);

    float amplitude() const { return amplitude_; }
    // Levels shown, oldest first.
    const History& history() const { return history_; }

    // Line widths, gaps and corners for the interface scale (1 is the base size); the levels
    // always fill the widget's height.
    void set_scale(qreal factor) {
        scale_ = factor;
        update();
    }

  public slots:
    // Stores the current level (0 to 1, taken as given). The next tick shows it.
    void set_amplitude(float amp);
    // One tick: drop the oldest slot, append max(level, jitter), repaint.
    void update_animation();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void paint_bars(QPainter& painter, qreal w, qreal h) const;
    void paint_line(QPainter& painter, qreal w, qreal h) const;

    float amplitude_ = 0.0f;
    qreal scale_ = 1.0;
    History history_{};
    QTimer* timer_;
};

}  // namespace parlomi
