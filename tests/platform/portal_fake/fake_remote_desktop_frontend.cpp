/*
 * Plays the portal's side of a remote-desktop conversation: each request method returns the path
 * of a request object at once and sends the outcome later as a signal from that path. The options
 * given when devices are selected are kept and decide what the following start does, so the
 * selection has to come first. A start either spends a token issued earlier or takes the answer
 * set by the test, and may issue a new token. Keys are only recorded, and the control object reads
 * this state back for the test.
 */
#include "fake_remote_desktop_frontend.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QTimer>
#include <QUuid>

#include <cstdio>

// Turns the caller's unique bus name into a path element: ":1.42" becomes "1_42". message() is
// valid only while a D-Bus call is being handled, so this must run inside a slot, not in the
// timer.
QString FakeRemoteDesktopFrontend::sender_part() const {
    QString sender = message().service().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return sender;
}

QDBusObjectPath FakeRemoteDesktopFrontend::answer_later(const QVariantMap& options, uint code,
                                                        const QVariantMap& results) {
    // The path follows from the caller's name and its handle_token, so a client can subscribe to
    // the response before it makes the call.
    const QString path =
        QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
            .arg(sender_part(), options.value(QStringLiteral("handle_token")).toString());
    // The delay lets the method's reply go out first. The lambda captures by value because it runs
    // after this function's arguments are gone.
    QTimer::singleShot(20, [path, code, results] {
        QDBusMessage response = QDBusMessage::createSignal(
            path, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
        response << code << results;
        QDBusConnection::sessionBus().send(response);
    });
    return QDBusObjectPath(path);
}

QDBusObjectPath FakeRemoteDesktopFrontend::CreateSession(const QVariantMap& options) {
    const QString session =
        QStringLiteral("/org/freedesktop/portal/desktop/session/%1/%2")
            .arg(sender_part(), options.value(QStringLiteral("session_handle_token")).toString());
    return answer_later(options, 0, {{QStringLiteral("session_handle"), session}});
}

QDBusObjectPath FakeRemoteDesktopFrontend::SelectDevices(const QDBusObjectPath&,
                                                         const QVariantMap& options) {
    last_select = options;
    return answer_later(options, 0, {});
}

QDBusObjectPath FakeRemoteDesktopFrontend::Start(const QDBusObjectPath&, const QString&,
                                                 const QVariantMap& options) {
    const QString token = last_select.value(QStringLiteral("restore_token")).toString();
    bool allowed = false;
    // remove() is true only for a token still in the set and takes it out, so a second start with
    // the same token is asked again.
    if (!token.isEmpty() && tokens.remove(token)) {
        ++restored;  // remembered: nobody is asked
        allowed = true;
    } else {
        ++asked;
        allowed = approve;
        std::printf("ASKED %d\n", asked);
        std::fflush(stdout);
    }
    if (!allowed) {
        return answer_later(options, 1, {});
    }
    QVariantMap results{{QStringLiteral("devices"), 1u}};
    // The token just used is spent, so a client that wants to persist gets a fresh one on every
    // allowed start, restored or asked.
    if (last_select.value(QStringLiteral("persist_mode")).toUInt() == 2) {
        const QString next = QUuid::createUuid().toString(QUuid::WithoutBraces);
        tokens.insert(next);
        results.insert(QStringLiteral("restore_token"), next);
        results.insert(QStringLiteral("persist_mode"), 2u);
    }
    return answer_later(options, 0, results);
}

void FakeRemoteDesktopFrontend::NotifyKeyboardKeysym(const QDBusObjectPath&, const QVariantMap&,
                                                     int keysym, uint state) {
    keysyms
        << QStringLiteral("%1%2").arg(state != 0 ? QLatin1Char('+') : QLatin1Char('-')).arg(keysym);
}

int FakeFrontendControl::LastPersistMode() const {
    const QVariant mode = portal_.last_select.value(QStringLiteral("persist_mode"));
    // -1 keeps a missing option apart from an explicit persist_mode of 0.
    return mode.isValid() ? static_cast<int>(mode.toUInt()) : -1;
}

QString FakeFrontendControl::LastRestoreToken() const {
    return portal_.last_select.value(QStringLiteral("restore_token")).toString();
}
