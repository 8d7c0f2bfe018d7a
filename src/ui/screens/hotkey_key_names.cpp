/*
 * Turns Qt key codes and modifier bits into the words of a combination text, and compares two such
 * texts. A caller names the held modifiers, appends the name of the final key and joins them with
 * "+". Modifier keys get no name from the key lookup, so a caller must test for a modifier first
 * or it will take one for an unusable key. The only state is a constant table, built on the first
 * lookup that reaches it.
 */
#include "hotkey_key_names.h"

#include <QHash>

#include <algorithm>

namespace parlomi {

QString hotkey_key_name(int key) {
    // Qt numbers F1 to F24 consecutively, so the distance from F1 gives the number: Key_F5 is 4
    // past Key_F1 and becomes "f5".
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24) {
        return QStringLiteral("f%1").arg(key - Qt::Key_F1 + 1);
    }
    if (key >= Qt::Key_A && key <= Qt::Key_Z) {
        return QString(QChar(u'a' + (key - Qt::Key_A)));
    }
    if (key >= Qt::Key_0 && key <= Qt::Key_9) {
        return QString(QChar(u'0' + (key - Qt::Key_0)));
    }
    // Qt sends Key_Backtab for Shift+Tab, so it shares the name "tab" and the combination reads
    // "shift+tab". Return and the keypad's Enter share "enter".
    static const QHash<int, QString> named = {
        {Qt::Key_Space, QStringLiteral("space")},
        {Qt::Key_Return, QStringLiteral("enter")},
        {Qt::Key_Enter, QStringLiteral("enter")},
        {Qt::Key_Tab, QStringLiteral("tab")},
        {Qt::Key_Backtab, QStringLiteral("tab")},
        {Qt::Key_Backspace, QStringLiteral("backspace")},
        {Qt::Key_Delete, QStringLiteral("delete")},
        {Qt::Key_Insert, QStringLiteral("insert")},
        {Qt::Key_Home, QStringLiteral("home")},
        {Qt::Key_End, QStringLiteral("end")},
        {Qt::Key_PageUp, QStringLiteral("page up")},
        {Qt::Key_PageDown, QStringLiteral("page down")},
        {Qt::Key_Up, QStringLiteral("up")},
        {Qt::Key_Down, QStringLiteral("down")},
        {Qt::Key_Left, QStringLiteral("left")},
        {Qt::Key_Right, QStringLiteral("right")},
        {Qt::Key_CapsLock, QStringLiteral("caps lock")},
        {Qt::Key_Pause, QStringLiteral("pause")},
        {Qt::Key_Print, QStringLiteral("print screen")},
        {Qt::Key_ScrollLock, QStringLiteral("scroll lock")},
        {Qt::Key_NumLock, QStringLiteral("num lock")},
        {Qt::Key_Menu, QStringLiteral("menu")},
    };
    // A key missing from the table yields a null string, which is how callers learn that it has no
    // name.
    return named.value(key);
}

Qt::KeyboardModifiers hotkey_modifier_of(int key) {
    switch (key) {
        case Qt::Key_Control:
            return Qt::ControlModifier;
        case Qt::Key_Alt:
        case Qt::Key_AltGr:
            return Qt::AltModifier;
        case Qt::Key_Shift:
            return Qt::ShiftModifier;
        case Qt::Key_Meta:
        case Qt::Key_Super_L:
        case Qt::Key_Super_R:
            return Qt::MetaModifier;
        default:
            return Qt::NoModifier;
    }
}

QStringList hotkey_modifier_names(Qt::KeyboardModifiers modifiers) {
    QStringList names;
    if (modifiers & Qt::ControlModifier) {
        names << QStringLiteral("ctrl");
    }
    if (modifiers & Qt::AltModifier) {
        names << QStringLiteral("alt");
    }
    if (modifiers & Qt::ShiftModifier) {
        names << QStringLiteral("shift");
    }
    if (modifiers & Qt::MetaModifier) {
        names << QStringLiteral("win");
    }
    return names;
}

bool same_hotkey(const QString& a, const QString& b) {
    const auto keys = [](const QString& combination) {
        QStringList parts;
        // Trimming and skipping empty parts makes "Ctrl + R" and "ctrl+r" both {"ctrl", "r"}.
        // Repeated names are kept, so "ctrl+ctrl+r" differs from "ctrl+r".
        for (const QString& part : combination.toLower().split(QLatin1Char('+'))) {
            if (!part.trimmed().isEmpty()) {
                parts << part.trimmed();
            }
        }
        std::sort(parts.begin(), parts.end());
        return parts;
    };
    const QStringList left = keys(a);
    // Testing one side is enough: if only the right side is empty, the lists already differ.
    return !left.isEmpty() && left == keys(b);
}

}  // namespace parlomi
