/*
 * Builds the instructions for binding a desktop key to this program, with the command already
 * filled in. key_binding_text quotes the program path, then picks the wording by BindingPlace.
 * Only the compositor text names a key, which sway_key_name translates from the application's
 * hotkey syntax. No state is kept, and a hotkey that cannot be translated comes back empty and is
 * replaced by a default key.
 */
#include "key_binding_text.h"

#include <QStringList>

#include <utility>

namespace parlomi {
namespace {

// A path without spaces or single quotes stays as it is; /opt/my app/parlomi becomes '/opt/my
// app/parlomi', so the shell reads it as one word.
QString quoted_program(const QString& program) {
    if (!program.contains(QLatin1Char(' ')) && !program.contains(QLatin1Char('\''))) {
        return program;
    }
    QString escaped = program;
    // Nothing can be escaped inside single quotes, so each quote closes the string, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    escaped.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + escaped + QLatin1Char('\'');
}

}  // namespace

// Translates the parts between plus signs one by one, ignoring case and surrounding spaces: "Ctrl
// + Alt+R" gives "Ctrl+Mod1+r". One unknown or empty part, as in "ctrl+", voids the whole result,
// since leaving it out would name a different key.
QString sway_key_name(const QString& hotkey) {
    static const std::pair<const char*, const char*> kModifiers[] = {
        {"ctrl", "Ctrl"}, {"alt", "Mod1"}, {"shift", "Shift"}, {"win", "Mod4"}};
    static const std::pair<const char*, const char*> kNamed[] = {
        {"esc", "Escape"},
        {"escape", "Escape"},
        {"space", "space"},
        {"enter", "Return"},
        {"tab", "Tab"},
        {"backspace", "BackSpace"},
        {"delete", "Delete"},
        {"insert", "Insert"},
        {"home", "Home"},
        {"end", "End"},
        {"page up", "Prior"},
        {"page down", "Next"},
        {"up", "Up"},
        {"down", "Down"},
        {"left", "Left"},
        {"right", "Right"},
        {"caps lock", "Caps_Lock"},
        {"pause", "Pause"},
        {"print screen", "Print"},
        {"scroll lock", "Scroll_Lock"},
        {"num lock", "Num_Lock"},
        {"menu", "Menu"},
    };
    QStringList parts;
    for (const QString& raw : hotkey.split(QLatin1Char('+'))) {
        const QString name = raw.trimmed().toLower();
        QString sway;
        for (const auto& [ours, theirs] : kModifiers) {
            if (name == QLatin1String(ours)) {
                sway = QLatin1String(theirs);
            }
        }
        for (const auto& [ours, theirs] : kNamed) {
            if (name == QLatin1String(ours)) {
                sway = QLatin1String(theirs);
            }
        }
        // Only ASCII letters and digits stand for themselves; a letter such as "é" falls through
        // and makes the result empty.
        if (sway.isEmpty() && name.size() == 1 && name.at(0).isLetterOrNumber() &&
            name.at(0).unicode() < 0x80) {
            sway = name;
        }
        // A lone "f" was already taken as a letter above. "f8" leaves "8" and gives "F8", while
        // "f25" is out of range and "foo" is no number, so both stay unnamed.
        if (sway.isEmpty() && name.startsWith(QLatin1Char('f'))) {
            bool number = false;
            const int n = name.mid(1).toInt(&number);
            if (number && n >= 1 && n <= 24) {
                sway = QStringLiteral("F%1").arg(n);
            }
        }
        if (sway.isEmpty()) {
            return {};
        }
        parts << sway;
    }
    return parts.join(QLatin1Char('+'));
}

QString key_binding_text(BindingPlace place, const QString& program, const QString& hotkey) {
    const QString command = quoted_program(program);
    switch (place) {
        case BindingPlace::CompositorConfig: {
            QString key = sway_key_name(hotkey);
            if (key.isEmpty()) {
                key = QStringLiteral("F8");
            }
            // Both values go in with one arg call, so a path that itself contains "%1" is not
            // mistaken for a place to fill.
            return QStringLiteral(
                       "This desktop lets no application watch the keyboard. Add these lines to "
                       "the compositor's configuration (for sway: ~/.config/sway/config) and "
                       "reload it:\n"
                       "bindsym %1 exec %2 --hotkey-down\n"
                       "bindsym --release %1 exec %2 --hotkey-up")
                .arg(key, command);
        }
        case BindingPlace::DesktopSettings:
            return QStringLiteral(
                       "This desktop lets no application watch the keyboard. Add a custom "
                       "shortcut in the desktop's keyboard settings with the command:\n"
                       "%1 --toggle")
                .arg(command);
        case BindingPlace::Anywhere:
            break;
    }
    return QStringLiteral("No global hotkey works here. Bind a key to the command:\n%1 --toggle")
        .arg(command);
}

}  // namespace parlomi
