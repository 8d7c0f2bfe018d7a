/*
 * Puts an icon with a menu in the notification area and turns menu commands and icon clicks into
 * signals. The constructor wires the menu, sets a first tooltip and shows the icon, so an owner
 * only has to connect to the signals and keep the tooltip current. Both tooltip functions build
 * their sentence and pass it through with_line() for the optional second line.
 */
#include "system_tray.h"

#include <QAction>
#include <QIcon>
#include <QWidget>

namespace parlomi {
namespace {

// The menu's colours: dark, with the cyan accent on the highlighted command.
// Eight-digit colours are #AARRGGBB: #40ffffff is white at a quarter opacity.
const char* const kTrayMenuStyleSheet = R"(
QMenu {
    background-color: #1a1a20;
    color: #ffffff;
    border: 1px solid #40ffffff;
    border-radius: 8px;
    padding: 4px;
}
QMenu::item {
    padding: 8px 32px 8px 16px;
    border-radius: 4px;
    background-color: transparent;
    margin: 2px;
}
QMenu::item:selected {
    background-color: #00f2ff;
    color: #000000;
}
QMenu::separator {
    height: 1px;
    background: #40ffffff;
    margin: 4px 10px;
}
)";

}  // namespace

SystemTray::SystemTray(QObject* parent) : QSystemTrayIcon(parent) {
    setIcon(QIcon(QStringLiteral("assets/icon.ico")));

    // The cast gives null for a null parent or one that is not a widget; the menu then has no
    // parent and the destructor has to delete it.
    menu = new QMenu(qobject_cast<QWidget*>(parent));
    menu->setStyleSheet(QString::fromLatin1(kTrayMenuStyleSheet));

    action_settings = menu->addAction(QStringLiteral("Settings"));
    connect(action_settings, &QAction::triggered, this, &SystemTray::settings_requested);

    action_transcribe = menu->addAction(QStringLiteral("Transcribe Audio File..."));
    connect(action_transcribe, &QAction::triggered, this, &SystemTray::transcribe_file_requested);

    menu->addSeparator();

    quit_action = menu->addAction(QStringLiteral("Quit Parlomi"));
    connect(quit_action, &QAction::triggered, this, &SystemTray::quit_requested);

    setContextMenu(menu);
    connect(this, &QSystemTrayIcon::activated, this, [this](ActivationReason reason) {
        // Only a plain click counts. Other reasons, such as the request for the context menu, must
        // not also open the home view.
        if (reason == Trigger) {
            emit home_requested();
        }
    });
    // Gives the icon a tooltip before the first outside call: "Parlomi (Ready) - Press F8 to
    // Record".
    show_state(QStringLiteral("Ready"), QStringLiteral("F8"));
    show();
}

namespace {

QString with_line(QString tooltip, const QString& line) {
    if (!line.isEmpty()) {
        tooltip += QLatin1Char('\n') + line;
    }
    return tooltip;
}

}  // namespace

void SystemTray::show_state(const QString& status, const QString& hotkey_label,
                            const QString& line) {
    // Passing both strings to one arg() call replaces the markers in a single pass, so a "%2"
    // inside the status text would stay as it is.
    setToolTip(with_line(
        QStringLiteral("Parlomi (%1) - Press %2 to Record").arg(status, hotkey_label), line));
}

void SystemTray::show_state_without_hotkey(const QString& status, const QString& command,
                                           const QString& line) {
    setToolTip(with_line(QStringLiteral("Parlomi (%1) - No hotkey on this desktop: bind a key "
                                        "to %2")
                             .arg(status, command),
                         line));
}

void SystemTray::notify(const QString& title, const QString& text,
                        QSystemTrayIcon::MessageIcon icon) {
    showMessage(title, text, icon);
    // Emitted whether or not the desktop displayed the message, so listeners hear of each call.
    emit notified(title, text);
}

SystemTray::~SystemTray() {
    // A menu without a parent widget belongs to the tray.
    if (menu && menu->parent() == nullptr) {
        // The QPointer is null if the menu was already destroyed elsewhere, which prevents a
        // second delete.
        delete menu.data();
    }
}

}  // namespace parlomi
