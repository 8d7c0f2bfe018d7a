#pragma once
// Global hotkeys through KDE's shortcut service (org.kde.kglobalaccel on the session D-Bus),
// for KDE Plasma sessions whose desktop portal has no GlobalShortcuts. Each hotkey string is one
// action of the component "parlomi" ("hotkey-f8"), the same at every start, with the hotkey as
// its key; the user can change it in System Settings → Shortcuts. The service reports the press
// and the release. An ended registration leaves its action inactive, keeping its key.
//
// The signals arrive on the thread of the Qt event loop that runs the D-Bus connection (the UI
// thread): handlers run there. Needs a QCoreApplication.

#include "keyboard_hook.h"

#include <QDBusMessage>
#include <QObject>
#include <QString>

#include <map>
#include <mutex>

namespace parlomi::platform::wayland {

class KGlobalAccelKeyboardHook final : public QObject, public KeyboardHook {
    Q_OBJECT

  public:
    // Whether the session bus has KDE's shortcut service.
    static bool available();

    KGlobalAccelKeyboardHook();
    ~KGlobalAccelKeyboardHook() override;

    // Throws platform::Error: a bad key name, no service, a refusal of the key.
    RegistrationId register_hotkey(std::string_view hotkey, Handler handler,
                                   Handler on_release = {}) override;
    void unregister_hotkey(RegistrationId id) override;

    // The Qt key code of a hotkey string, modifiers included (Qt::CTRL | Qt::Key_F9).
    static int qt_key_code(std::string_view hotkey);

  private slots:
    void on_pressed(const QDBusMessage& message);
    void on_released(const QDBusMessage& message);

  private:
    struct Registration {
        QString action;
        Handler handler;
        Handler on_release;
        bool held = false;
    };
    void connect_component();

    std::recursive_mutex mutex_;
    std::map<RegistrationId, Registration> registrations_;
    RegistrationId next_id_ = 1;
    bool component_connected_ = false;
};

}  // namespace parlomi::platform::wayland
