// The bridge's way to the log files: their folder, shown by the desktop's file manager.

#include "logging.h"
#include "ui_bridge.h"

#include <QDesktopServices>
#include <QUrl>

#include <filesystem>
#include <system_error>

namespace parlomi {

// An empty string means there is no folder to show, whether no function was given or it threw. The
// path travels as UTF-16 so that non-ASCII folder names survive on Windows.
QString UIBridge::logsFolder() const {
    if (!services_.logs_folder) {
        return {};
    }
    try {
        return QString::fromStdU16String(services_.logs_folder().u16string());
    } catch (const std::exception& e) {
        log_warning("No log folder: {}", e.what());
        return {};
    }
}

bool UIBridge::openLogsFolder() {
    const QString folder = logsFolder();
    if (folder.isEmpty()) {
        return false;
    }
    std::error_code error;
    // The folder may not exist before anything is logged. The error code keeps a failure from
    // throwing; the result depends on openUrl() alone.
    std::filesystem::create_directories(std::filesystem::path(folder.toStdU16String()), error);
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder))) {
        log_warning("Cannot show the log folder {}: the desktop has no file manager for it.",
                    folder.toStdString());
        return false;
    }
    log_info("Showing the log folder {}.", folder.toStdString());
    return true;
}

}  // namespace parlomi
