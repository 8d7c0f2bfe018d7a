#pragma once
// The application's icon in the notification area, with a tooltip and a context menu of three
// commands. Each command only emits its signal; the application shell decides what happens.
// A (left) click on the icon itself asks for the home view.

#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>

class QAction;

namespace parlomi {

class SystemTray : public QSystemTrayIcon {
    Q_OBJECT

  public:
    // Shows the icon from "assets/icon.ico" below the working folder (an empty icon when the
    // file is missing). The menu's parent is `parent` when that is a widget.
    explicit SystemTray(QObject* parent = nullptr);
    ~SystemTray() override;

    QPointer<QMenu> menu;
    QAction* action_settings = nullptr;
    QAction* action_transcribe = nullptr;
    QAction* quit_action = nullptr;

    // The tooltip: the status word and the record hotkey as the user set it (its display
    // form, "F8" or "Ctrl + Alt + R"), then, on a line of its own, what the application is
    // doing or why it failed (`line`, when not empty).
    void show_state(const QString& status, const QString& hotkey_label,
                    const QString& line = {});
    // The tooltip where no global hotkey listens: the status word and the command to bind.
    void show_state_without_hotkey(const QString& status, const QString& command,
                                   const QString& line = {});
    // A desktop notification (where the desktop shows them), also told through notified().
    void notify(const QString& title, const QString& text,
                QSystemTrayIcon::MessageIcon icon = QSystemTrayIcon::Information);

  signals:
    void quit_requested();
    void settings_requested();
    void transcribe_file_requested();
    void home_requested();
    // Each notification shown through notify().
    void notified(const QString& title, const QString& text);
};

}  // namespace parlomi
