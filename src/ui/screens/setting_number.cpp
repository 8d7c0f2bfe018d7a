#include "setting_number.h"

#include "ui_bridge.h"

#include <cmath>

namespace parlomi {

SettingNumber::SettingNumber(UIBridge* bridge, const QString& key, int minimum, int maximum,
                             int step, QWidget* parent)
    : QSpinBox(parent), bridge_(bridge), key_(key) {
    setObjectName(QStringLiteral("setting_") + key);
    setRange(minimum, maximum);
    setSingleStep(step);
    setKeyboardTracking(false);  // a typed number counts once it is complete
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setMinimumWidth(fontMetrics().horizontalAdvance(QString::number(maximum)) * 2 + 60);
    load();
    connect(this, &QSpinBox::valueChanged, this, [this](int value) {
        if (!loading_) {
            bridge_->setSetting(key_, value);
        }
    });
    connect(bridge, &UIBridge::settingChanged, this, [this](const QString& changed) {
        if (changed == key_) {
            load();
        }
    });
}

void SettingNumber::load() {
    bool ok = false;
    const double stored = bridge_->getSetting(key_).toDouble(&ok);
    loading_ = true;
    setValue(ok && std::isfinite(stored) ? static_cast<int>(std::trunc(stored)) : minimum());
    loading_ = false;
}

}  // namespace parlomi
