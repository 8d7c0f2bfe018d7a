/*
 * Turns the portal's two-part answer, a method reply and a later signal, into one blocking call.
 * portal_request() works out the signal's path from the caller's token, subscribes a
 * PortalResponse to it, makes the call and runs a local event loop until the signal or a timeout
 * ends it. The token passed in must therefore be the handle_token in the arguments, or the signal
 * comes on a path that nobody listens to.
 */
#include "portal_request.h"

#include "platform_error.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <string>

namespace parlomi::platform::wayland {
namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");
constexpr int kAnswerTimeoutMs = 60000;  // the desktop may ask the user first

// The portal builds the same path from the caller's unique bus name without its colon and with
// dots as underscores: ":1.42" and "parlomi7" give ".../request/1_42/parlomi7".
QString request_path(const QString& token) {
    QString sender = QDBusConnection::sessionBus().baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

}  // namespace

// The fields are filled before done() is emitted, because portal_request() reads them as soon as
// its loop ends.
void PortalResponse::response(uint response_code, const QVariantMap& response_results) {
    arrived = true;
    code = response_code;
    results = response_results;
    emit done();
}

// Gives parlomi1, parlomi2 and so on. Counting within the process is enough, since the request
// path also holds the connection's own bus name.
QString portal_token() {
    static std::atomic<int> counter{0};
    return QStringLiteral("parlomi%1").arg(++counter);
}

unsigned portal_interface_version(const QString& interface) {
    if (QCoreApplication::instance() == nullptr) {
        return 0;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return 0;
    }
    QDBusMessage get = QDBusMessage::createMethodCall(
        kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << interface << QStringLiteral("version");
    const QDBusMessage reply = bus.call(get, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return 0;
    }
    // Properties.Get wraps its result in a D-Bus variant, so the value is unwrapped twice; one
    // that is not a number becomes 0.
    return reply.arguments().first().value<QDBusVariant>().variant().toUInt();
}

QVariantMap portal_request(const QString& interface, const QString& method,
                           const QList<QVariant>& arguments, const QString& token) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString path = request_path(token);
    PortalResponse answer;
    QEventLoop loop;
    QObject::connect(&answer, &PortalResponse::done, &loop, &QEventLoop::quit);
    // Listening starts before the call: the Response may come before the call returns.
    bus.connect(kService, path, kRequest, QStringLiteral("Response"), &answer,
                SLOT(response(uint, QVariantMap)));
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, interface, method);
    call.setArguments(arguments);
    const QDBusMessage reply = bus.call(call, QDBus::Block, 10000);
    const auto stop_listening = [&] {
        bus.disconnect(kService, path, kRequest, QStringLiteral("Response"), &answer,
                       SLOT(response(uint, QVariantMap)));
    };
    if (reply.type() == QDBusMessage::ErrorMessage) {
        stop_listening();
        throw Error("the desktop portal refused " + method.toStdString() + ": " +
                    reply.errorMessage().toStdString());
    }
    // An answer that came during the call has already emitted done(), and a loop started now would
    // miss it and wait out the full 60 seconds.
    if (!answer.arrived) {
        QTimer::singleShot(kAnswerTimeoutMs, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    stop_listening();
    if (!answer.arrived) {
        throw Error("the desktop portal did not answer " + method.toStdString());
    }
    // The user's refusal has its own type because PortalRemoteSession::handle() does not ask again
    // after it, while it does retry after other errors.
    if (answer.code == 1) {
        throw Refused("the desktop portal was refused by the user for " + method.toStdString());
    }
    if (answer.code != 0) {
        throw Error("the desktop portal could not do " + method.toStdString());
    }
    return answer.results;
}

}  // namespace parlomi::platform::wayland
