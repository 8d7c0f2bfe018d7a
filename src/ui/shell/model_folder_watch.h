#pragma once
// Watches the models folder and the folders below it (a model folder, the hub cache's
// snapshots) and reports, a moment after the last change, that its content changed: a model
// copied or unpacked there while Parlomi runs is noticed without a restart. The folders are
// watched with the system's file notifications (QFileSystemWatcher), not polled.

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>

namespace parlomi {

class ModelFolderWatch : public QObject {
    Q_OBJECT

  public:
    // Quiet time after the last change before changed() is emitted: a copy of a large model
    // changes the folder many times.
    static constexpr int kSettleMilliseconds = 1000;
    // How deep below the models folder folders are watched (models/llm/<name>,
    // models/models--<org>--<name>/snapshots/<revision>).
    static constexpr int kDepth = 4;

    explicit ModelFolderWatch(const QString& folder, QObject* parent = nullptr);

  signals:
    void changed();

  private:
    void watch_tree();

    QString folder_;
    QFileSystemWatcher watcher_;
    QTimer settle_;
};

}  // namespace parlomi
