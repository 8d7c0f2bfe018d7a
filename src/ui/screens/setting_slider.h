#pragma once
// A real-valued setting on a slider named "setting_<key>" with its value shown beside it
// ("value_<key>"). The slider counts in steps from `minimum` to `maximum`; the stored value is
// the step's value rounded to `decimals`.
//
// By default every change is stored at once. With `store_on_release` a drag stores its value only
// when the mouse button is let go (the keyboard and clicks still store each step): for a setting
// whose change rebuilds the window under the cursor, such as the interface scale.

#include <QString>
#include <QWidget>

#include <functional>

class QLabel;

namespace parlomi {

class ModernSlider;
class UIBridge;

class SettingSlider : public QWidget {
    Q_OBJECT

  public:
    struct Range {
        double minimum = 0.0;
        double maximum = 1.0;
        double step = 0.01;
        int decimals = 2;
    };

    SettingSlider(UIBridge* bridge, const QString& key, Range range,
                  std::function<QString(double)> format, bool store_on_release = false,
                  QWidget* parent = nullptr);

    void load();
    ModernSlider* slider() const { return slider_; }
    // The value on show (the one the slider stands at).
    double value() const;
    // Where a value lies on the slider, 0 at the left end to 1 at the right end.
    double position_of(double value) const;

  signals:
    void value_shown(double value);

  private:
    void store();
    void show_value();

    UIBridge* bridge_;
    QString key_;
    Range range_;
    std::function<QString(double)> format_;
    bool store_on_release_;
    bool loading_ = false;
    ModernSlider* slider_;
    QLabel* value_label_;
};

}  // namespace parlomi
