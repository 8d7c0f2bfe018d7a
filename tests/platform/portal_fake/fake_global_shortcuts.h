#pragma once
// A stand-in desktop portal backend of GlobalShortcuts (org.freedesktop.impl.portal), for
// tests of the real portal frontend (xdg-desktop-portal) and its clients on a private session
// bus. It accepts every session and binding, remembers the last binding, and lets the test
// press and release its shortcut through a control object of its own (parlomi.test.Control).

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QString>
#include <QVariantMap>

struct FakeShortcut {
    QString id;
    QVariantMap properties;
};
Q_DECLARE_METATYPE(FakeShortcut)
QDBusArgument& operator<<(QDBusArgument& out, const FakeShortcut& shortcut);
const QDBusArgument& operator>>(const QDBusArgument& in, FakeShortcut& shortcut);

class FakeGlobalShortcuts : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.impl.portal.GlobalShortcuts")
    Q_PROPERTY(uint version READ version)

  public:
    uint version() const { return 1; }

    QDBusObjectPath session;
    QString shortcut_id;
    QString trigger;
    int sessions = 0;
    // The last binding of each preferred trigger: its session and shortcut id.
    QMap<QString, QPair<QDBusObjectPath, QString>> bindings;

  public slots:
    uint CreateSession(const QDBusObjectPath& handle, const QDBusObjectPath& session_handle,
                       const QString& app_id, const QVariantMap& options, QVariantMap& results);
    uint BindShortcuts(const QDBusObjectPath& handle, const QDBusObjectPath& session_handle,
                       const QList<FakeShortcut>& shortcuts, const QString& parent_window,
                       const QVariantMap& options, QVariantMap& results);
    uint ListShortcuts(const QDBusObjectPath& handle, const QDBusObjectPath& session_handle,
                       QVariantMap& results);

  signals:
    void Activated(const QDBusObjectPath& session_handle, const QString& shortcut_id,
                   qulonglong timestamp, const QVariantMap& options);
    void Deactivated(const QDBusObjectPath& session_handle, const QString& shortcut_id,
                     qulonglong timestamp, const QVariantMap& options);
};

class FakeControl : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "parlomi.test.Control")

  public:
    explicit FakeControl(FakeGlobalShortcuts& portal) : portal_(portal) {}

  public slots:
    // The preferred trigger of the last binding ("" before any).
    QString LastTrigger() const { return portal_.trigger; }
    int Sessions() const { return portal_.sessions; }
    void Press();
    void Release();
    // The same for the shortcut last bound with this preferred trigger ("F8").
    void PressTrigger(const QString& trigger);
    void ReleaseTrigger(const QString& trigger);

  private:
    FakeGlobalShortcuts& portal_;
};

// A stand-in backend of RemoteDesktop (org.freedesktop.impl.portal.RemoteDesktop): it allows
// every session the keyboard and keeps the keysyms it is sent ("+65" pressed, "-65" released).
class FakeRemoteDesktop : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.impl.portal.RemoteDesktop")
    Q_PROPERTY(uint version READ version)
    Q_PROPERTY(uint AvailableDeviceTypes READ available_device_types)

  public:
    uint version() const { return 1; }
    uint available_device_types() const { return 7; }

    QStringList keysyms;
    int sessions = 0;
    int starts = 0;

  public slots:
    uint CreateSession(const QDBusObjectPath& handle, const QDBusObjectPath& session_handle,
                       const QString& app_id, const QVariantMap& options, QVariantMap& results);
    uint SelectDevices(const QDBusObjectPath& handle, const QDBusObjectPath& session_handle,
                       const QString& app_id, const QVariantMap& options, QVariantMap& results);
    uint Start(const QDBusObjectPath& handle, const QDBusObjectPath& session_handle,
               const QString& app_id, const QString& parent_window, const QVariantMap& options,
               QVariantMap& results);
    void NotifyKeyboardKeysym(const QDBusObjectPath& session_handle, const QVariantMap& options,
                              int keysym, uint state);
};

class FakeRemoteDesktopControl : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "parlomi.test.Control")

  public:
    explicit FakeRemoteDesktopControl(FakeRemoteDesktop& portal) : portal_(portal) {}

  public slots:
    QStringList Keysyms() const { return portal_.keysyms; }
    int Starts() const { return portal_.starts; }

  private:
    FakeRemoteDesktop& portal_;
};
