#pragma once
// Global hotkeys through the desktop portal (org.freedesktop.portal.GlobalShortcuts, over the
// session D-Bus): the desktop owns the key, the user may assign another one in its settings
// (KDE asks for it), and the portal reports both the press (Activated) and the release
// (Deactivated), so hold to talk works. Each registration is a portal session of its own with
// one shortcut, its preferred trigger taken from the hotkey string.
//
// The portal's signals arrive on the thread of the Qt event loop that runs the D-Bus
// connection (the UI thread): handlers run there. Needs a QCoreApplication.

#include "keyboard_hook.h"

#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <map>
#include <memory>
#include <mutex>
#include <string>

class QDBusMessage;

namespace parlomi::platform::wayland {

class PortalKeyboardHook final : public QObject, public KeyboardHook {
    Q_OBJECT

  public:
    // Whether the session bus has a portal with GlobalShortcuts (its version, 0 when none).
    static unsigned portal_version();

    PortalKeyboardHook();
    ~PortalKeyboardHook() override;

    // Opens a portal session and binds the combination; waits up to a few seconds for the
    // portal's answers. Throws platform::Error: a bad key name, no portal, a refusal.
    RegistrationId register_hotkey(std::string_view hotkey, Handler handler,
                                   Handler on_release = {}) override;
    void unregister_hotkey(RegistrationId id) override;

    // The XDG shortcut form of a hotkey string ("ctrl+alt+r" -> "CTRL+ALT+r", "f8" -> "F8").
    static QString preferred_trigger(std::string_view hotkey);

  private slots:
    // The portal's Activated and Deactivated signals, whole.
    void on_activated(const QDBusMessage& message);
    void on_deactivated(const QDBusMessage& message);

  private:
    struct Registration {
        QString session;
        Handler handler;
        Handler on_release;
        bool held = false;  // between Activated and Deactivated: a repeat fires nothing
    };
    // Calls `method` and waits for its request's Response; the results, or throws.
    QVariantMap request(const QString& method, const QList<QVariant>& arguments,
                        const QString& token);

    std::recursive_mutex mutex_;
    std::map<RegistrationId, Registration> registrations_;
    RegistrationId next_id_ = 1;
};

}  // namespace parlomi::platform::wayland
