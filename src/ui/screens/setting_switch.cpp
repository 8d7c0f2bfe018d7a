/*
 * Ties a switch to one stored setting: a click writes the new state to the bridge, and a change
 * notice for the key reads it back into the switch.
 */
#include "setting_switch.h"

#include "screen_scale.h"
#include "ui_bridge.h"

namespace parlomi {

SettingSwitch::SettingSwitch(UIBridge* bridge, const QString& key, QWidget* parent)
    : ModernSwitch(parent), bridge_(bridge), key_(key) {
    setObjectName(QStringLiteral("setting_") + key);
    set_scale(ScreenScale::of(*bridge).factor());
    load();
    // clicked() comes only from the user (mouse or keyboard), never from load().
    connect(this, &QAbstractButton::clicked, this,
            [this](bool checked) { bridge_->setSetting(key_, checked); });
    connect(bridge, &UIBridge::settingChanged, this, [this](const QString& changed) {
        if (changed == key_) {
            load();
        }
    });
}

void SettingSwitch::load() {
    // A missing value reads as off; a stored text is on unless it is empty, "0" or "false".
    const bool on = bridge_->getSetting(key_).toBool();
    if (on != isChecked()) {
        setChecked(on);
    }
}

}  // namespace parlomi
