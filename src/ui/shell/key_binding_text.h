#pragma once
// What a user of a desktop without global hotkeys for applications does instead: binds a key to
// a command line of `parlomi` in the desktop. These are the texts that say how, with the
// command lines ready to copy.

#include <QString>

namespace parlomi {

enum class BindingPlace {
    Anywhere,          // the kind of desktop is not known: any key binding will do
    CompositorConfig,  // a wlroots compositor's configuration file (sway's bindsym)
    DesktopSettings,   // the desktop's keyboard settings (custom shortcuts: press only)
};

// A hotkey string ("ctrl+alt+r", "f8") in the key syntax of sway's bindsym ("Ctrl+Mod1+r",
// "F8"); empty for a string it cannot name.
QString sway_key_name(const QString& hotkey);

// The instructions with the command lines to bind, `program` being the path of this program.
// The compositor's are a press and a release binding (hold to talk works); the others bind
// --toggle.
QString key_binding_text(BindingPlace place, const QString& program, const QString& hotkey);

}  // namespace parlomi
