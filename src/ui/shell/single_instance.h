#pragma once
// One running Parlomi per user and display. The first instance holds a lock file and listens on
// a local socket beside it; a later start finds the lock taken, asks the running instance to
// show its settings screen, and leaves (two instances would listen for the same hotkey). A start
// with a command option (remote_command.h) hands that command to the running instance instead.
//
// The socket answers only its own user: its file is the user's alone (on Windows the pipe
// admits only this user), and every command's sender is checked to run as that user too; on
// Windows a start also checks that the instance answering on the pipe is this user's.
//
// On Windows the lock is a named mutex of the user's login session (session_instance.h in the
// platform layer), which the system gives up when the process ends, and the socket a named pipe
// named by the user and the session.
//
// On Linux the lock and the socket live in $XDG_RUNTIME_DIR, or when that is unset in parlomi-<uid>
// in the temporary folder, named by the X display, so sessions on other displays each have their
// own instance. The folder must be a real folder of this user that nobody else may enter (mode
// 0700): a file or folder that another user planted there makes the start refuse, never pass
// for a running instance.

#include "remote_command.h"

#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLocalSocket;

namespace parlomi {

namespace platform {
class SessionInstanceHold;
}

class SingleInstance : public QObject {
    Q_OBJECT

  public:
    explicit SingleInstance(QObject* parent = nullptr);
    ~SingleInstance() override;

    enum class Claim {
        Claimed,         // this process is now the running instance
        AlreadyRunning,  // another one runs; it has been asked to come to the front
        Refused,         // the folder of the lock is not private to this user (logged)
    };
    Claim claim();

    // The folder of the lock and the socket, created when missing. Empty, with the reason in
    // `problem`, when it is not a folder of ours that only we may enter.
    static QString private_folder(QString* problem = nullptr);

    // Gives up the lock and the socket at once, for a process about to end without running its
    // destructors: a new start must not take the leaving process for a running instance.
    void release();

    // Hands `command` to the running instance and waits for its answer. False, with the reason
    // in `error`, when no instance runs or it did not take the command.
    static bool send_command(RemoteCommand command, QString& error);

    // The socket's path (a pipe name on Windows) for the current user and display, and the
    // lock file beside it (the mutex's name on Windows).
    static QString socket_path();
    static QString lock_path();

  signals:
    // Another start asked this instance to show itself.
    void activation_requested();
    // Another start handed over a command.
    void command_received(parlomi::RemoteCommand command);

  private:
    bool notify_running_instance() const;
    // Answers one request line of a connected start.
    void answer(QLocalSocket* socket, const QByteArray& line);

    std::unique_ptr<QLockFile> lock_;
    std::unique_ptr<platform::SessionInstanceHold> session_hold_;  // Windows
    QLocalServer* server_ = nullptr;
};

}  // namespace parlomi
