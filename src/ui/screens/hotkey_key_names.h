#pragma once
// Between Qt's keys and the hotkey listener's text form of a combination: lower-case key names
// joined by "+", modifiers first ("f8", "ctrl+shift+space").

#include <QString>
#include <QStringList>

namespace parlomi {

// The listener's name of a Qt key (Qt::Key), or empty for a key it cannot watch and for the
// modifier keys.
QString hotkey_key_name(int qt_key);

// The modifier bit (Qt::KeyboardModifier) of a modifier key, 0 for any other key.
Qt::KeyboardModifiers hotkey_modifier_of(int qt_key);

// "ctrl", "alt", "shift", "win", in this order, for the modifiers held.
QStringList hotkey_modifier_names(Qt::KeyboardModifiers modifiers);

// Whether two combinations name the same keys, whatever their order or case
// ("Alt+Ctrl+R" and "ctrl+alt+r"). Empty combinations are never the same.
bool same_hotkey(const QString& a, const QString& b);

}  // namespace parlomi
