#pragma once
// A stand-in for KDE's shortcut service (org.kde.kglobalaccel) on a private session bus: it
// takes registrations and keys as KDE's does (a key already held by another action is refused
// with an empty key list), and lets the test press and release a key through its control
// object (parlomi.test.Control).

#include <QDBusObjectPath>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

class FakeComponent : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.kglobalaccel.Component")

  signals:
    void globalShortcutPressed(const QString& component, const QString& action,
                               qlonglong timestamp);
    void globalShortcutReleased(const QString& component, const QString& action,
                                qlonglong timestamp);
};

class FakeKGlobalAccel : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.KGlobalAccel")

  public:
    FakeComponent component;
    QMap<int, QStringList> holders;  // key -> the action that holds it
    QStringList registered;

  public slots:
    void doRegister(const QStringList& action_id);
    QList<int> setShortcut(const QStringList& action_id, const QList<int>& keys, uint flags);
    QDBusObjectPath getComponent(const QString& component_unique);
    void setInactive(const QStringList& action_id);
};

class FakeKGlobalAccelControl : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "parlomi.test.Control")

  public:
    explicit FakeKGlobalAccelControl(FakeKGlobalAccel& service) : service_(service) {}

  public slots:
    // The action that holds `key` ("" for none), and its press and release.
    QString Holder(int key) const;
    void Press(int key);
    void Release(int key);
    // Makes `key` another application's.
    void Take(int key);

  private:
    FakeKGlobalAccel& service_;
};
