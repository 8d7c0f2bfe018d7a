/*
 * Shows whether one model is present, missing, damaged or being fetched, and offers the button
 * that fits. The buttons set requested_ and asked_, call the callback given by the owner and then
 * refresh(); the bridge's signals lead to refresh() too, which works out the whole row again from
 * the callbacks and the bridge. requested_ ties the running download to this row, while asked_
 * outlasts it so that a failure can still be reported here. Text meant for the user beyond the
 * state label leaves through message_changed.
 */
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

namespace {
// The status is plain text, so a failure is recognised by the letters "fail" in either case, as in
// "Download Failed".
bool looks_failed(const QString& status) {
    return status.contains(QLatin1String("fail"), Qt::CaseInsensitive);
}
}  // namespace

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
      repair_button_(new GlassButton(tr("Repair"), this)),
      progress_(new QProgressBar(this)) {
    const ScreenScale scale = ScreenScale::of(*bridge);
    setObjectName(QStringLiteral("row_download_") + name);
    state_->setObjectName(QStringLiteral("state_") + name);
    download_->setObjectName(QStringLiteral("download_") + name);
    progress_->setObjectName(QStringLiteral("progress_") + name);
    download_->set_scale(scale.factor());
    download_->setFixedHeight(scale.px(30));
    repair_button_->setObjectName(QStringLiteral("repair_") + name);
    repair_button_->set_scale(scale.factor());
    repair_button_->setFixedHeight(scale.px(30));
    repair_button_->setVisible(false);
    // Progress from 0 to 1 is shown in thousandths: 0.4567 becomes 457.
    progress_->setRange(0, 1000);
    progress_->setFixedHeight(scale.px(6));
    progress_->setTextVisible(false);
    state_->setMinimumWidth(scale.px(120));

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(scale.px(12));
    layout->addWidget(state_);
    layout->addWidget(download_);
    layout->addWidget(repair_button_);
    layout->addWidget(progress_, 1);
    layout->addStretch(0);

    connect(download_, &QPushButton::clicked, this, [this] {
        // Both flags are set before the callback, so signals it raises on the spot already find
        // this row downloading. If no download has begun by the time refresh() runs, requested_ is
        // dropped again.
        requested_ = true;
        asked_ = true;
        emit message_changed(QString());
        start_download_(target_);
        refresh();
    });
    connect(repair_button_, &QPushButton::clicked, this, [this] {
        // repair_ stays empty until set_damage_check() supplies it.
        if (!repair_) {
            return;
        }
        requested_ = true;
        asked_ = true;
        emit message_changed(tr("Downloading the damaged files again…"));
        repair_(target_);
        refresh();
    });
    // Once the bridge has detail text, it takes over the message line, and the loader status below
    // is passed on only while that detail is empty.
    connect(bridge, &UIBridge::downloadTransferChanged, this, [this] {
        if (downloading() && !bridge_->downloadDetail().isEmpty()) {
            emit message_changed(bridge_->downloadDetail());
        }
    });
    connect(bridge, &UIBridge::downloadFinished, this,
            [this](const QString& target, const QString& error) {
                // The signal reaches each row, so only the one that asked for this very target
                // reports the error. "Retry" then stays until the model is present and undamaged
                // or the target changes.
                if (target == target_ && asked_ && !error.isEmpty()) {
                    download_->setText(tr("Retry"));
                    emit message_changed(tr("Download failed: %1").arg(error));
                }
            });
    connect(bridge, &UIBridge::modelStatesChanged, this, &ModelDownloadRow::refresh);
    connect(bridge, &UIBridge::isDownloadingChanged, this, &ModelDownloadRow::refresh);
    // Progress of another row's download arrives here as well, but refresh() keeps the bar hidden
    // unless this row's own is running.
    connect(bridge, &UIBridge::downloadProgressChanged, this, [this](double progress) {
        progress_->setValue(static_cast<int>(std::lround(std::clamp(progress, 0.0, 1.0) * 1000)));
    });
    connect(bridge, &UIBridge::loaderStatusChanged, this, [this](const QString& status) {
        // While this row's download runs, and the last word of one that ended without the
        // model (why it failed).
        if ((downloading() && bridge_->downloadDetail().isEmpty()) ||
            (asked_ && !present_ && !downloading() && looks_failed(status))) {
            emit message_changed(status);
        }
    });
    refresh();
}

// The test for an empty target_ matters: without it, a row with no target would match an empty
// downloadTarget().
bool ModelDownloadRow::downloading() const {
    // Asked for here, or named as this row's target by the shell.
    return bridge_->isDownloading() &&
           (requested_ || (!target_.isEmpty() && bridge_->downloadTarget() == target_));
}

void ModelDownloadRow::set_damage_check(std::function<QString(const QString&)> damage,
                                        std::function<void(const QString&)> repair) {
    damage_check_ = std::move(damage);
    repair_ = std::move(repair);
    refresh();
}

void ModelDownloadRow::set_target(const QString& target) {
    // Setting the same target again changes nothing, so a download under way keeps its flags and
    // its message.
    if (target != target_) {
        target_ = target;
        requested_ = false;
        asked_ = false;
        download_->setText(tr("Download"));
        emit message_changed(QString());
        refresh();
    }
}

void ModelDownloadRow::refresh() {
    // With no target, neither callback is called, and the row counts as not present and not
    // damaged.
    present_ = !target_.isEmpty() && is_present_(target_);
    const QString damage = damage_check_ && !target_.isEmpty() ? damage_check_(target_) : QString();
    // A repair starts with a model that may be present yet damaged, so presence alone does not end
    // the request; the damage must be gone too, or the bridge no longer downloading.
    if ((present_ && damage.isEmpty()) || !bridge_->isDownloading()) {
        requested_ = false;
    }
    // Only success clears asked_ here. After a failure it stays set, so the error or the loader's
    // last status can still be shown.
    if (present_ && damage.isEmpty() && asked_ && !bridge_->isDownloading()) {
        asked_ = false;
        emit message_changed(QString());
    }
    // Must come after the step that may clear requested_, because downloading() reads it.
    const bool running = downloading();
    // True for any change, including damage that has gone; in that case the message sent below is
    // empty and removes the old one.
    const bool newly_damaged = damage != damage_;
    damage_ = damage;
    const bool damaged = !damage_.isEmpty();
    if (damaged && !running) {
        set_role(state_, "error");
        state_->setText(tr("\u26a0 Damaged"));
    } else {
        set_role(state_, present_ && !running ? "good" : "value");
        state_->setText(running ? tr("Downloading\u2026")
                                : (present_ ? tr("\u2714 Downloaded") : tr("Not downloaded")));
    }
    // Puts back the label that a failed attempt turned into "Retry", ready for the day the model
    // is missing again.
    if (present_ && !running && !damaged) {
        download_->setText(tr("Download"));
    }
    // Download needs an undamaged row and Repair a damaged one, so the two never show together,
    // and both give way to the progress bar.
    download_->setVisible(!present_ && !running && !damaged);
    repair_button_->setVisible(damaged && !running);
    // The bridge's download may belong to another row; until it ends, this row's buttons can be
    // seen but not pressed.
    repair_button_->setEnabled(!bridge_->isDownloading());
    if (newly_damaged && !running) {
        emit message_changed(damaged ? tr("What is wrong: %1").arg(damage_) : QString());
    }
    download_->setEnabled(!bridge_->isDownloading() && !target_.isEmpty());
    progress_->setVisible(running);
    if (running) {
        // Sets the bar at once, so a row that has just become the running one does not show an old
        // value until the next progress signal.
        progress_->setValue(static_cast<int>(
            std::lround(std::clamp(bridge_->downloadProgress(), 0.0, 1.0) * 1000)));
    }
}

}  // namespace parlomi
