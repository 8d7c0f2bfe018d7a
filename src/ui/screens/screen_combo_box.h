#pragma once
// The screens' combo box: the style sheet's field with a chevron drawn at the size of the
// field (the style's own arrow does not follow the interface scale).

#include <QComboBox>

namespace parlomi {

class ScreenComboBox : public QComboBox {
    Q_OBJECT

  public:
    explicit ScreenComboBox(QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace parlomi
