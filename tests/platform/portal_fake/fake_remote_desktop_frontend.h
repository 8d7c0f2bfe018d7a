#pragma once
// A stand-in for the desktop portal itself (org.freedesktop.portal.Desktop) with a
// RemoteDesktop of version 2, newer than Debian 12's portal (1.16 has version 1 and drops the
// options of remembered approvals): SelectDevices takes persist_mode and restore_token, Start
// hands out a new restore token when asked to persist. A start without a token it issued
// "asks the user", who answers as the test said (SetAnswer); a start with one it issued and has
// not seen used yet is allowed without asking. Answers come as Response signals of the request
// objects, after the method has returned, as from the real portal.

#include <QDBusContext>
#include <QDBusObjectPath>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class FakeRemoteDesktopFrontend : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.RemoteDesktop")
    Q_PROPERTY(uint version READ version)
    Q_PROPERTY(uint AvailableDeviceTypes READ available_device_types)

  public:
    uint version() const { return 2; }
    uint available_device_types() const { return 7; }

    bool approve = true;
    int asked = 0;
    int restored = 0;
    QStringList keysyms;
    QVariantMap last_select;  // the options of the last SelectDevices
    QSet<QString> tokens;     // issued and not used yet
    QString restoring;        // the token of the session being started

  public slots:
    QDBusObjectPath CreateSession(const QVariantMap& options);
    QDBusObjectPath SelectDevices(const QDBusObjectPath& session, const QVariantMap& options);
    QDBusObjectPath Start(const QDBusObjectPath& session, const QString& parent_window,
                          const QVariantMap& options);
    void NotifyKeyboardKeysym(const QDBusObjectPath& session, const QVariantMap& options,
                              int keysym, uint state);

  private:
    QString sender_part() const;
    QDBusObjectPath answer_later(const QVariantMap& options, uint code, const QVariantMap& results);
};

class FakeFrontendControl : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "parlomi.test.Control")

  public:
    explicit FakeFrontendControl(FakeRemoteDesktopFrontend& portal) : portal_(portal) {}

  public slots:
    void SetAnswer(bool approve) { portal_.approve = approve; }
    int Asked() const { return portal_.asked; }
    int Restored() const { return portal_.restored; }
    QStringList Keysyms() const { return portal_.keysyms; }
    // persist_mode of the last SelectDevices (-1 when none was given) and its restore token.
    int LastPersistMode() const;
    QString LastRestoreToken() const;
    // Forgets every token issued: the next restore is asked again.
    void ForgetTokens() { portal_.tokens.clear(); }

  private:
    FakeRemoteDesktopFrontend& portal_;
};
