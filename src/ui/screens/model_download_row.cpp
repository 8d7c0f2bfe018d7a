#include "model_download_row.h"

#include "glass_button.h"
#include "screen_scale.h"
#include "screen_style.h"
#include "ui_bridge.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>

#include <algorithm>
#include <cmath>

namespace parlomi {

ModelDownloadRow::ModelDownloadRow(UIBridge* bridge, const QString& name,
                                   std::function<bool(const QString&)> is_present,
                                   std::function<void(const QString&)> start_download,
                                   QWidget* parent)
    : QWidget(parent),
      bridge_(bridge),
      is_present_(std::move(is_present)),
      start_download_(std::move(start_download)),
      state_(new QLabel(this)),
      download_(new GlassButton(tr("Download"), this)),
      progress_(new QProgressBar(this)) {
    const ScreenScale scale = ScreenScale::of(*bridge);
    setObjectName(QStringLiteral("row_download_") + name);
    state_->setObjectName(QStringLiteral("state_") + name);
    download_->setObjectName(QStringLiteral("download_") + name);
    progress_->setObjectName(QStringLiteral("progress_") + name);
    download_->set_scale(scale.factor());
    download_->setFixedHeight(scale.px(30));
    progress_->setRange(0, 1000);
    progress_->setFixedHeight(scale.px(6));
    progress_->setTextVisible(false);
    state_->setMinimumWidth(scale.px(120));

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(scale.px(12));
    layout->addWidget(state_);
    layout->addWidget(download_);
    layout->addWidget(progress_, 1);
    layout->addStretch(0);

    connect(download_, &QPushButton::clicked, this, [this] {
        requested_ = true;
        asked_ = true;
        emit message_changed(QString());
        start_download_(target_);
        refresh();
    });
    connect(bridge, &UIBridge::modelStatesChanged, this, &ModelDownloadRow::refresh);
    connect(bridge, &UIBridge::isDownloadingChanged, this, &ModelDownloadRow::refresh);
    connect(bridge, &UIBridge::downloadProgressChanged, this, [this](double progress) {
        progress_->setValue(static_cast<int>(std::lround(std::clamp(progress, 0.0, 1.0) * 1000)));
    });
    connect(bridge, &UIBridge::loaderStatusChanged, this, [this](const QString& status) {
        // While this row's download runs, and the last word of one that ended without the
        // model (why it failed).
        if (downloading() || (asked_ && !present_)) {
            emit message_changed(status);
        }
    });
    refresh();
}

bool ModelDownloadRow::downloading() const {
    return requested_ && bridge_->isDownloading();
}

void ModelDownloadRow::set_target(const QString& target) {
    if (target != target_) {
        target_ = target;
        requested_ = false;
        asked_ = false;
        emit message_changed(QString());
        refresh();
    }
}

void ModelDownloadRow::refresh() {
    present_ = !target_.isEmpty() && is_present_(target_);
    if (present_ || !bridge_->isDownloading()) {
        requested_ = false;
    }
    if (present_ && asked_) {
        asked_ = false;
        emit message_changed(QString());
    }
    const bool running = downloading();
    set_role(state_, present_ ? "good" : "value");
    state_->setText(present_ ? tr("\u2714 Downloaded")
                             : (running ? tr("Downloading\u2026") : tr("Not downloaded")));
    download_->setVisible(!present_ && !running);
    download_->setEnabled(!bridge_->isDownloading() && !target_.isEmpty());
    progress_->setVisible(running);
    if (running) {
        progress_->setValue(static_cast<int>(
            std::lround(std::clamp(bridge_->downloadProgress(), 0.0, 1.0) * 1000)));
    }
}

}  // namespace parlomi
