#pragma once
// One request to the desktop portal (org.freedesktop.portal.Desktop on the session D-Bus): the
// method call, then the answer that the portal sends later as the Response signal of the
// request's own object. The caller's thread runs a local event loop while it waits.

#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace parlomi::platform::wayland {

// Calls `method` of the portal's `interface` (its last argument an options map with
// handle_token = `token`) and returns the Response's results. Throws platform::Refused when the
// user said no, platform::Error when the call failed, the portal failed, or no answer came in
// time.
QVariantMap portal_request(const QString& interface, const QString& method,
                           const QList<QVariant>& arguments, const QString& token);

// A fresh token for handle_token and session_handle_token. Any thread.
QString portal_token();

// The version of a portal interface on the session bus; 0 when it has none (or no bus, or no
// QCoreApplication).
unsigned portal_interface_version(const QString& interface);

// Catches one Response (the D-Bus signal on the request's own path).
class PortalResponse : public QObject {
    Q_OBJECT

  public:
    bool arrived = false;
    uint code = 2;  // 0 success, 1 cancelled by the user, 2 other failure
    QVariantMap results;

  public slots:
    void response(uint response_code, const QVariantMap& response_results);

  signals:
    void done();
};

}  // namespace parlomi::platform::wayland
