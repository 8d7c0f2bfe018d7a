#pragma once
// A slider styled as a thin dark groove, a cyan filled part and a 16 px cyan handle with a
// white ring (a ring in the focus colour while the slider has the keyboard focus). The style
// covers the horizontal sub-controls; set_scale() multiplies its sizes.
//
// A press anywhere on the groove puts the handle under the cursor and drags it from there (a
// plain slider would only step a page towards the cursor); the slider counts as down until the
// button is let go, as with a drag that starts on the handle.

#include <QSlider>

namespace parlomi {

class ModernSlider : public QSlider {
    Q_OBJECT

  public:
    explicit ModernSlider(Qt::Orientation orientation = Qt::Horizontal, QWidget* parent = nullptr);

    void set_scale(qreal scale);

    static QString style_sheet(qreal scale = 1.0);

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    int value_at(const QPoint& pos) const;

    // A drag that began on the groove, away from the handle.
    bool groove_drag_ = false;
};

}  // namespace parlomi
