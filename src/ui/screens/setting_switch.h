#pragma once
// An on/off setting on a switch named "setting_<key>": a user toggle stores true or false at
// once; a write of the key by anyone else moves the switch.

#include "modern_switch.h"

#include <QString>

namespace parlomi {

class UIBridge;

class SettingSwitch : public ModernSwitch {
    Q_OBJECT

  public:
    SettingSwitch(UIBridge* bridge, const QString& key, QWidget* parent = nullptr);

    void load();

  private:
    UIBridge* bridge_;
    QString key_;
};

}  // namespace parlomi
