#include "single_instance.h"

#include "logging.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QThread>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace parlomi {

namespace {

constexpr char kActivate[] = "activate\n";

#ifndef _WIN32
QString display_name() {
    QString display = qEnvironmentVariable("DISPLAY");
    if (display.isEmpty()) {
        display = qEnvironmentVariable("WAYLAND_DISPLAY");
    }
    display.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9._-]")), QStringLiteral("_"));
    return display.isEmpty() ? QStringLiteral("default") : display;
}
#endif

}  // namespace

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::socket_path() {
#ifdef _WIN32
    // A named pipe per user session.
    return QStringLiteral("parlomi-") + qEnvironmentVariable("USERNAME") + QLatin1Char('-') +
           qEnvironmentVariable("SESSIONNAME");
#else
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty() || !QDir(folder).exists()) {
        folder = QDir::tempPath() + QStringLiteral("/parlomi-") + QString::number(::getuid());
        QDir().mkpath(folder);
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    return folder + QStringLiteral("/parlomi-") + display_name() + QStringLiteral(".sock");
#endif
}

QString SingleInstance::lock_path() {
#ifdef _WIN32
    return QDir::tempPath() + QLatin1Char('/') + socket_path() + QStringLiteral(".lock");
#else
    return socket_path() + QStringLiteral(".lock");
#endif
}

bool SingleInstance::claim() {
    const QString path = socket_path();
    lock_ = std::make_unique<QLockFile>(lock_path());
    // A lock left by a process that no longer runs is taken over at once.
    if (!lock_->tryLock(0)) {
        lock_.reset();
        if (!notify_running_instance()) {
            log_warning("Another Parlomi instance holds {} but does not answer.",
                        path.toStdString());
        }
        return false;
    }

    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(path);
    if (!server_->listen(path)) {
        log_warning("Cannot listen on {}: {}", path.toStdString(),
                    server_->errorString().toStdString());
        return true;  // still the only instance; a later start just cannot reach us
    }
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (socket->readAll().contains("activate")) {
                    log_info("Another start asked for the settings screen.");
                    emit activation_requested();
                }
                socket->disconnectFromServer();
            });
        }
    });
    return true;
}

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
}

bool SingleInstance::notify_running_instance() const {
    // The running instance may still be starting: try for a few seconds.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 3000) {
        QLocalSocket socket;
        socket.connectToServer(socket_path());
        if (socket.waitForConnected(500)) {
            socket.write(kActivate);
            const bool sent = socket.waitForBytesWritten(1000);
            socket.disconnectFromServer();
            return sent;
        }
        QThread::msleep(100);
    }
    return false;
}

}  // namespace parlomi
