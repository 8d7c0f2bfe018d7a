/*
 * Opens a keyboard session with the desktop portal and sends key presses and releases through it.
 * keysym() asks handle() for the session's path, and handle() calls start() when there is none:
 * first with the token from an earlier run, if one is stored, then without it when that try fails
 * by something other than a refusal. start() makes its portal requests in a fixed order and closes
 * the new session when a later step fails. The token file carries the approval from one run to the
 * next, and a failure to write it is not reported.
 */
#include "portal_remote_session.h"

#include "platform_error.h"
#include "portal_request.h"
#include "state_folder.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <system_error>
#include <utility>

namespace parlomi::platform::wayland {
namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
constexpr uint kKeyboard = 1;
// Keep the approval until the user revokes it.
constexpr uint kPersistUntilRevoked = 2;
const char* const kTokenFileName = "desktop-portal-remote-desktop.token";

// Does not wait for an answer, so start() can call it while an exception is on its way; a close
// that fails goes unnoticed.
void close_session(const QString& session) {
    QDBusMessage close = QDBusMessage::createMethodCall(
        kService, session, QStringLiteral("org.freedesktop.portal.Session"),
        QStringLiteral("Close"));
    QDBusConnection::sessionBus().call(close, QDBus::NoBlock);
}

}  // namespace

PortalRemoteSession::PortalRemoteSession(std::filesystem::path token_file)
    : token_file_(std::move(token_file)) {}

// The first call settles the path, so the state folder must be set before it. An empty folder is
// kept as an empty path, because joining it with the file name would give a path relative to the
// working directory.
PortalRemoteSession& PortalRemoteSession::of_this_run() {
    static PortalRemoteSession session(state_folder().empty() ? std::filesystem::path()
                                                              : state_folder() / kTokenFileName);
    return session;
}

QString PortalRemoteSession::handle() {
    std::lock_guard lock(mutex_);
    if (!handle_.isEmpty()) {
        return handle_;
    }
    const std::string token = stored_token();
    if (!token.empty()) {
        try {
            // handle_ is set only when start() returns, so after an exception it is still empty
            // and the next call tries anew.
            handle_ = start(token);
            return handle_;
        } catch (const Refused&) {
            forget_token();  // asked after all, and the user said no: no second dialog
            throw;
        } catch (const Error&) {
            // A token the portal does not take: it is not offered again, and the desktop asks.
            forget_token();
        }
    }
    handle_ = start({});
    return handle_;
}

QString PortalRemoteSession::start(const std::string& restore_token) {
    // Kept only where the token can be kept.
    const bool remembers = !token_file_.empty() && portal_interface_version(kInterface) >= 2;
    // The same token goes into the options and to portal_request(), which works out from it where
    // the answer will come.
    const QString create_token = portal_token();
    const QVariantMap created =
        portal_request(kInterface, QStringLiteral("CreateSession"),
                       {QVariantMap{{QStringLiteral("handle_token"), create_token},
                                    {QStringLiteral("session_handle_token"), portal_token()}}},
                       create_token);
    const QString session = created.value(QStringLiteral("session_handle")).toString();
    if (session.isEmpty()) {
        throw Error("the desktop portal opened no remote-desktop session");
    }
    try {
        // CreateSession gives the path as a string; the later calls take it as a D-Bus object
        // path, which is a different type on the wire.
        const QVariant path = QVariant::fromValue(QDBusObjectPath(session));
        const QString select_token = portal_token();
        QVariantMap select{{QStringLiteral("handle_token"), select_token},
                           {QStringLiteral("types"), kKeyboard}};
        if (remembers) {
            select.insert(QStringLiteral("persist_mode"), kPersistUntilRevoked);
            if (!restore_token.empty()) {
                select.insert(QStringLiteral("restore_token"),
                              QString::fromStdString(restore_token));
            }
        }
        portal_request(kInterface, QStringLiteral("SelectDevices"), {path, select}, select_token);
        const QString start_token = portal_token();
        const QVariantMap started = portal_request(
            kInterface, QStringLiteral("Start"),
            {path, QString(), QVariantMap{{QStringLiteral("handle_token"), start_token}}},
            start_token);
        // devices is a bit mask: 3 & 1 is 1 and passes, 2 & 1 is 0 and throws. A missing entry
        // reads as 0 and throws too.
        if ((started.value(QStringLiteral("devices")).toUInt() & kKeyboard) == 0) {
            throw Error("the desktop did not allow Parlomi to send keys");
        }
        const QString next_token = started.value(QStringLiteral("restore_token")).toString();
        if (remembers && !next_token.isEmpty()) {
            store_token(next_token.toStdString());
        }
        return session;
    } catch (...) {
        close_session(session);
        throw;
    }
}

void PortalRemoteSession::keysym(std::uint32_t keysym, bool pressed) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                       QStringLiteral("NotifyKeyboardKeysym"));
    call << QVariant::fromValue(QDBusObjectPath(handle())) << QVariantMap()
         << static_cast<int>(keysym) << static_cast<uint>(pressed ? 1 : 0);
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
    // The key is not sent again: the caller gets the error, and it is the next call that opens a
    // new session.
    if (reply.type() == QDBusMessage::ErrorMessage) {
        std::lock_guard lock(mutex_);
        handle_.clear();  // a closed session is opened again at the next use
        throw Error("the desktop portal refused a key: " + reply.errorMessage().toStdString());
    }
}

std::string PortalRemoteSession::stored_token() const {
    if (token_file_.empty()) {
        return {};
    }
    // A missing file leaves the string empty, the same result as having no path. getline drops the
    // newline that store_token() adds.
    std::ifstream in(token_file_);
    std::string token;
    std::getline(in, token);
    return token;
}

void PortalRemoteSession::store_token(const std::string& token) const {
    if (token_file_.empty()) {
        return;
    }
    // Written beside the file with no access for anyone else from the start, then moved over
    // it; a token that cannot be kept only means that the next run asks again.
    const std::filesystem::path temporary = token_file_.string() + ".new";
    std::error_code ignored;
    // A file left by an interrupted run would make O_EXCL fail below, and the mode 0600 takes
    // effect only on a file that open() creates.
    std::filesystem::remove(temporary, ignored);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return;
    }
    const std::string line = token + "\n";
    // A short write counts as a failure, and the token file then keeps what it had.
    const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fd);
    if (!written) {
        std::filesystem::remove(temporary, ignored);
        return;
    }
    // Both names are in one folder, so the rename swaps the files in one step: a reader finds the
    // old token or the new one, not half of one.
    std::filesystem::rename(temporary, token_file_, ignored);
}

void PortalRemoteSession::forget_token() const {
    if (!token_file_.empty()) {
        std::error_code ignored;
        std::filesystem::remove(token_file_, ignored);
    }
}

}  // namespace parlomi::platform::wayland
