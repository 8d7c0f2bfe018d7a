#pragma once
// One running Parlomi per user and display. The first instance holds a lock file and listens on
// a local socket beside it; a later start finds the lock taken, asks the running instance to
// show its settings screen, and leaves (two instances would listen for the same hotkey).
//
// The lock and the socket live in $XDG_RUNTIME_DIR (the temporary folder when unset), named by
// the X display, so sessions on other displays each have their own instance.

#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;

namespace parlomi {

class SingleInstance : public QObject {
    Q_OBJECT

  public:
    explicit SingleInstance(QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this process is now the running instance. False when another one runs: it has
    // then been asked to come to the front.
    bool claim();

    // Gives up the lock and the socket at once, for a process about to end without running its
    // destructors: a new start must not take the leaving process for a running instance.
    void release();

    // The socket's path (a pipe name on Windows) for the current user and display, and the
    // lock file beside it.
    static QString socket_path();
    static QString lock_path();

  signals:
    // Another start asked this instance to show itself.
    void activation_requested();

  private:
    bool notify_running_instance() const;

    std::unique_ptr<QLockFile> lock_;
    QLocalServer* server_ = nullptr;
};

}  // namespace parlomi
