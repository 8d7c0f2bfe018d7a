/*
 * Lets one instance run per user and display (per login session on Windows) and gives later starts
 * a local socket to reach it. claim() takes a lock first and only its holder listens; a start that
 * finds the lock held asks the holder to show itself and gives up. send_command() is the client
 * side for commands, and answer() serves both kinds of request. Elsewhere than on Windows, the
 * lock and socket files lie in a folder that claim() checks before using it.
 */
#include "single_instance.h"

#include "logging.h"
#include "pipe_peer.h"
#include "session_instance.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QThread>

#include <cstring>
#include <string>

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace parlomi {

namespace {

// Every message is one line ended by a newline: "command toggle" is answered with "ok". kCommand
// ends in a space, so whatever follows it is the command's name.
constexpr char kActivate[] = "activate\n";
constexpr char kCommand[] = "command ";
constexpr char kDone[] = "ok\n";

// Whether the process at the other end of `socket` runs as this process's user.
bool sent_by_own_user(QLocalSocket& socket) {
#if defined(__linux__)
    // The kernel recorded these credentials when the connection was made, so they do not depend on
    // anything the peer sends. If they cannot be read, the peer counts as a stranger.
    ucred peer{};
    socklen_t size = sizeof(peer);
    if (::getsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer,
                     &size) != 0) {
        return false;
    }
    return peer.uid == ::getuid();
#elif defined(_WIN32)
    return platform::pipe_peer_is_own_user(static_cast<std::intptr_t>(socket.socketDescriptor()),
                                           true);
#else
    (void)socket;
    return true;
#endif
}

// Whether the instance that answers on `socket` runs as this user (Windows: a pipe's name is
// open to every user, and another user's pipe of that name must not get our commands).
bool served_by_own_user([[maybe_unused]] QLocalSocket& socket) {
#ifdef _WIN32
    return platform::pipe_peer_is_own_user(static_cast<std::intptr_t>(socket.socketDescriptor()),
                                           false);
#else
    return true;  // the socket lies in a folder only this user may enter
#endif
}

#ifndef _WIN32
// Part of the socket's file name, so each display has its own instance. DISPLAY wins over
// WAYLAND_DISPLAY; ":0" becomes "_0", and a slash is replaced too, so the value cannot add a path
// level.
QString display_name() {
    QString display = qEnvironmentVariable("DISPLAY");
    if (display.isEmpty()) {
        display = qEnvironmentVariable("WAYLAND_DISPLAY");
    }
    display.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9._-]")), QStringLiteral("_"));
    return display.isEmpty() ? QStringLiteral("default") : display;
}

// The folder of the lock, whether it exists or not.
QString folder_path() {
    // A variable that is set but names no existing folder is passed over, and the user's own
    // folder below the temporary path is used, such as /tmp/parlomi-1000.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(runtime).exists()) {
        return runtime;
    }
    return QDir::tempPath() + QStringLiteral("/parlomi-") + QString::number(::geteuid());
}

// Empty when `folder` is a real folder (not a link) of ours with no access for anybody else,
// else what is wrong with it.
QString folder_problem(const QString& folder) {
    // lstat() does not follow links, so a link to a folder fails the folder test below, even if
    // its target would pass.
    struct stat info {};
    const QByteArray native = QFile::encodeName(folder);
    if (::lstat(native.constData(), &info) != 0) {
        return QString::fromLocal8Bit(std::strerror(errno));
    }
    if (!S_ISDIR(info.st_mode)) {
        return QStringLiteral("it is not a folder");
    }
    if (info.st_uid != ::geteuid()) {
        return QStringLiteral("it belongs to user %1").arg(info.st_uid);
    }
    // The mode must match exactly: 0750 is refused, and so is 0500. The message shows it as three
    // octal digits.
    if ((info.st_mode & 0777) != 0700) {
        return QStringLiteral("its mode is %1, not 700")
            .arg(info.st_mode & 0777, 3, 8, QLatin1Char('0'));
    }
    return {};
}
#endif

}  // namespace

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {}

SingleInstance::~SingleInstance() = default;

// Returns an empty string on failure and then fills `problem`, which may be null.
QString SingleInstance::private_folder(QString* problem) {
#ifdef _WIN32
    (void)problem;
    // claim() only tests that this is not empty; the pipe does not lie in this folder.
    return QDir::tempPath();
#else
    const QString folder = folder_path();
    // Made with 0700 from the start; an existing entry is only examined, never changed.
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST) {
        if (problem != nullptr) {
            *problem = QStringLiteral("the folder %1 cannot be created: %2")
                           .arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
        }
        return {};
    }
    if (const QString wrong = folder_problem(folder); !wrong.isEmpty()) {
        if (problem != nullptr) {
            *problem =
                QStringLiteral("the folder %1 is not private to this user: %2").arg(folder, wrong);
        }
        return {};
    }
    return folder;
#endif
}

QString SingleInstance::socket_path() {
#ifdef _WIN32
    // A named pipe per user and login session.
    return QString::fromStdString(platform::session_instance_name("parlomi"));
#else
    // Built from folder_path(), which creates nothing, so send_command() can look for an instance
    // without leaving a folder behind.
    return folder_path() + QStringLiteral("/parlomi-") + display_name() + QStringLiteral(".sock");
#endif
}

QString SingleInstance::lock_path() {
#ifdef _WIN32
    return QStringLiteral("Local\\") + socket_path();
#else
    return socket_path() + QStringLiteral(".lock");
#endif
}

// The order matters: the folder is checked before a lock file is put in it, and the lock is held
// before the socket is touched.
SingleInstance::Claim SingleInstance::claim() {
    QString problem;
    if (private_folder(&problem).isEmpty()) {
        log_error(
            "Parlomi cannot start: {}. Remove it, or set XDG_RUNTIME_DIR to a private "
            "folder.",
            problem.toStdString());
        return Claim::Refused;
    }
    const QString path = socket_path();
#ifdef _WIN32
    platform::SessionInstanceClaim session = platform::claim_session_instance("parlomi");
    switch (session.result) {
        case platform::SessionInstanceClaim::Result::Claimed:
            // Keeping this object keeps the claim; release() drops it.
            session_hold_ = std::move(session.hold);
            break;
        case platform::SessionInstanceClaim::Result::HeldByAnother:
            if (!notify_running_instance()) {
                log_warning("Another Parlomi instance holds {} but does not answer.",
                            path.toStdString());
            }
            return Claim::AlreadyRunning;
        case platform::SessionInstanceClaim::Result::Failed:
            log_error("Parlomi cannot start: {}: {}.", lock_path().toStdString(), session.error);
            return Claim::Refused;
    }
#else
    lock_ = std::make_unique<QLockFile>(lock_path());
    // A lock left by a process that no longer runs is taken over at once.
    if (!lock_->tryLock(0)) {
        // Read before reset() destroys the lock object. LockFailedError means that another process
        // holds the lock; any other error means that it could not be made at all, so there is no
        // instance to notify.
        const QLockFile::LockError error = lock_->error();
        lock_.reset();
        if (error != QLockFile::LockFailedError) {
            log_error("Parlomi cannot start: the lock file {} cannot be made.",
                      lock_path().toStdString());
            return Claim::Refused;
        }
        if (!notify_running_instance()) {
            log_warning("Another Parlomi instance holds {} but does not answer.",
                        path.toStdString());
        }
        return Claim::AlreadyRunning;
    }
#endif

    server_ = new QLocalServer(this);
    // Takes effect only when set before listen().
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // An instance that crashed leaves its socket file behind, and listen() would then fail.
    // Removing it relies on the lock held by now: without the lock this could take away the socket
    // of a running instance.
    QLocalServer::removeServer(path);
    if (!server_->listen(path)) {
        log_warning("Cannot listen on {}: {}", path.toStdString(),
                    server_->errorString().toStdString());
        return Claim::Claimed;  // still the only instance; a later start just cannot reach us
    }
    connect(server_, &QLocalServer::newConnection, this, [this] {
        // One signal may stand for several waiting connections, so all of them are fetched.
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            // The socket belongs to the server; without this it would stay in memory until the
            // server goes.
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (!socket->canReadLine()) {
                    return;  // the rest of the line is still on its way
                }
                answer(socket, socket->readLine().trimmed());
                // One request per connection. Closing this way still sends a reply that is waiting
                // to be written.
                socket->disconnectFromServer();
            });
        }
    });
    return Claim::Claimed;
}

// `line` comes in trimmed, without its newline. A line that is neither "activate" nor a command is
// dropped with no reply.
void SingleInstance::answer(QLocalSocket* socket, const QByteArray& line) {
    if (line == QByteArrayLiteral("activate")) {
        log_info("Another start asked for the settings screen.");
        emit activation_requested();
        return;
    }
    if (!line.startsWith(kCommand)) {
        return;
    }
    // Cuts the 8 characters of the prefix: "command hotkey-up" leaves "hotkey-up".
    const QByteArray name = line.mid(static_cast<int>(std::strlen(kCommand)));
    const auto command = remote_command_named(name.toStdString());
    if (!command) {
        log_warning("Ignored an unknown command from another start: {}", name.toStdString());
        socket->write("unknown command\n");
        socket->flush();
        return;
    }
    // Tested before the reply and the signal. The sender gets no answer and reports that Parlomi
    // did not answer.
    if (!sent_by_own_user(*socket)) {
        log_warning("Ignored a command from a process of another user.");
        return;
    }
    // The reply goes out before the signal, so the sender need not wait for the slots. It means
    // that the command was accepted, not that it has been carried out.
    socket->write(kDone);
    socket->flush();
    emit command_received(*command);
}

// Works with blocking waits, so it needs no running event loop. On false, `error` holds a sentence
// for the user.
bool SingleInstance::send_command(RemoteCommand command, QString& error) {
    QLocalSocket socket;
    socket.connectToServer(socket_path());
    if (!socket.waitForConnected(1000)) {
        error =
            QStringLiteral("Parlomi is not running (nothing answers on %1).").arg(socket_path());
        return false;
    }
    // Tested before anything is written, so a stranger's server does not receive the command.
    if (!served_by_own_user(socket)) {
        error = QStringLiteral("%1 is served by a process of another user.").arg(socket_path());
        return false;
    }
    socket.write(QByteArray(kCommand) +
                 QByteArray::fromStdString(std::string(remote_command_name(command))) + '\n');
    if (!socket.waitForBytesWritten(1000)) {
        error = QStringLiteral("The running Parlomi did not take the command.");
        return false;
    }
    QByteArray reply;
    // The reply may arrive in pieces. The 2 seconds apply to each wait, not to the whole reply,
    // and a closed connection ends the loop too.
    while (!reply.contains('\n') && socket.waitForReadyRead(2000)) {
        reply += socket.readAll();
    }
    if (reply != kDone) {
        error = reply.isEmpty() ? QStringLiteral("The running Parlomi did not answer.")
                                : QStringLiteral("The running Parlomi refused the command: %1")
                                      .arg(QString::fromUtf8(reply.trimmed()));
        return false;
    }
    return true;
}

// The server goes before the lock: in the other order a new start could take the lock and set up
// its socket, which close() would then remove. A second call does nothing, as each member is
// cleared.
void SingleInstance::release() {
    if (server_ != nullptr) {
        server_->close();  // also removes the socket file
        delete server_;
        server_ = nullptr;
    }
    if (lock_) {
        lock_->unlock();
        lock_.reset();
    }
    session_hold_.reset();
}

// The holder takes its lock before it listens, so a start in between finds the lock held but no
// socket yet; the loop bridges that gap. Once connected there is no further try, whatever the
// outcome.
bool SingleInstance::notify_running_instance() const {
    // The running instance may still be starting: try for a few seconds.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 3000) {
        QLocalSocket socket;
        socket.connectToServer(socket_path());
        if (socket.waitForConnected(500)) {
            if (!served_by_own_user(socket)) {
                log_warning("{} is served by a process of another user.",
                            socket_path().toStdString());
                return false;
            }
            socket.write(kActivate);
            // True means that the request was written. "activate" gets no reply, so nothing here
            // shows whether it was acted on.
            const bool sent = socket.waitForBytesWritten(1000);
            socket.disconnectFromServer();
            return sent;
        }
        // Connecting fails at once while no socket exists; the pause keeps the loop from spinning.
        QThread::msleep(100);
    }
    return false;
}

}  // namespace parlomi
