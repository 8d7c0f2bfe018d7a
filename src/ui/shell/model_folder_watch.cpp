/*
 * Turns the change notifications of a folder tree into one delayed signal. Each notification looks
 * for folders that are not watched yet, adds them, and restarts a single-shot timer; changed()
 * goes out once that timer runs out undisturbed.
 */
#include "model_folder_watch.h"

#include <QDir>
#include <QStringList>

namespace parlomi {
namespace {

void collect_folders(const QString& folder, int depth, QStringList& out) {
    out << folder;
    if (depth == 0) {
        return;
    }
    // Links are left out, so a link back to a parent folder cannot send the walk in circles or out
    // of the tree.
    const QStringList children =
        QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QString& child : children) {
        collect_folders(folder + QLatin1Char('/') + child, depth - 1, out);
    }
}

}  // namespace

ModelFolderWatch::ModelFolderWatch(const QString& folder, QObject* parent)
    : QObject(parent), folder_(folder) {
    settle_.setSingleShot(true);
    settle_.setInterval(kSettleMilliseconds);
    connect(&settle_, &QTimer::timeout, this, [this] {
        watch_tree();  // folders made since the last look
        emit changed();
    });
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this] {
        watch_tree();
        // Starting a running timer restarts it: changes at 0 ms and 800 ms give one changed() at
        // about 1800 ms.
        settle_.start();
    });
    watch_tree();
}

void ModelFolderWatch::watch_tree() {
    QStringList folders;
    collect_folders(folder_, kDepth, folders);
    const QStringList watched = watcher_.directories();
    QStringList added;
    for (const QString& folder : folders) {
        if (!watched.contains(folder)) {
            added << folder;
        }
    }
    if (!added.isEmpty()) {
        watcher_.addPaths(added);
    }
}

}  // namespace parlomi
