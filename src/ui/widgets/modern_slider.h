#pragma once
// A slider styled as a thin dark groove, a cyan filled part and a 16 px cyan handle with a
// white ring. The style covers the horizontal sub-controls.

#include <QSlider>

namespace parlomi {

class ModernSlider : public QSlider {
    Q_OBJECT

  public:
    explicit ModernSlider(Qt::Orientation orientation = Qt::Horizontal, QWidget* parent = nullptr);

    static QString style_sheet();
};

}  // namespace parlomi
