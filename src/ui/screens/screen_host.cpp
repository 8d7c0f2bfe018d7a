/*
 * Creates and disposes of the two windows, held through QPointers that turn null if a window is
 * deleted elsewhere. The settings window is reused between shows, while the loader is made anew
 * each time and let go in on_loader_finished().
 */
#include "screen_host.h"

#include "download_window.h"
#include "logging.h"
#include "settings_window.h"
#include "ui_bridge.h"

namespace parlomi {

ScreenHost::ScreenHost(UIBridge& bridge, QObject* parent) : QObject(parent), bridge_(bridge) {}

ScreenHost::~ScreenHost() {
    delete loader_.data();
    delete settings_.data();
}

SettingsWindow* ScreenHost::settings_window() const {
    return settings_.data();
}

DownloadWindow* ScreenHost::loader_window() const {
    return loader_.data();
}

void ScreenHost::show_settings(const QString& section) {
    if (settings_) {
        settings_->reload();
    } else {
        settings_ = new SettingsWindow(&bridge_);
    }
    if (!section.isEmpty() && !settings_->show_page(section)) {
        log_warning("The settings window has no page '{}'", section.toStdString());
    }
    settings_->show();
    settings_->raise();
    settings_->activateWindow();
}

void ScreenHost::show_loader(const QString& size) {
    if (loader_) {
        loader_->close();
        loader_->deleteLater();
        // deleteLater() acts only once the event loop runs again, so until then the pointer would
        // still name the old window.
        loader_.clear();
    }
    auto* window = new DownloadWindow(&bridge_, size);
    loader_ = window;
    // Connected before start(), so a download window that finishes at once is still heard.
    connect(window, &DownloadWindow::finished, this, &ScreenHost::on_loader_finished);
    window->show();
    window->raise();
    log_info("Model download screen shown for '{}'", size.toStdString());
    window->start();
}

void ScreenHost::on_loader_finished() {
    DownloadWindow* window = loader_.data();
    // Cleared first, so receivers of loader_finished() already see no loader window.
    loader_.clear();
    if (window) {
        window->close();
        window->deleteLater();
    }
    log_info("Model download screen finished");
    emit loader_finished();
}

}  // namespace parlomi
