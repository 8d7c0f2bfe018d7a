#pragma once
// A whole-number setting on a spin box named "setting_<key>". A change by the user (the arrows,
// the keys, or a typed number once Enter is pressed or the box loses the focus) stores the new
// number; a stored value that is not a number shows the lowest value.

#include <QSpinBox>
#include <QString>

namespace parlomi {

class UIBridge;

class SettingNumber : public QSpinBox {
    Q_OBJECT

  public:
    SettingNumber(UIBridge* bridge, const QString& key, int minimum, int maximum, int step = 1,
                  QWidget* parent = nullptr);

    void load();

  protected:
    // Draws the arrows on the up and down buttons (the style sheet leaves them blank).
    void paintEvent(QPaintEvent* event) override;

  private:
    UIBridge* bridge_;
    QString key_;
    bool loading_ = false;
};

}  // namespace parlomi
