#include "download_window.h"

#include "glass_button.h"
#include "model_sizes.h"
#include "modern_frame.h"
#include "screen_scale.h"
#include "screen_style.h"
#include "ui_bridge.h"

#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QRegularExpression>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace parlomi {

bool looks_like_failure(const QString& status) {
    static const QRegularExpression failure(QStringLiteral("error|fail|could not|cannot|unable"),
                                            QRegularExpression::CaseInsensitiveOption);
    return failure.match(status).hasMatch();
}

DownloadWindow::DownloadWindow(UIBridge* bridge, const QString& model_size, QWidget* parent)
    : FramelessWindow(parent), bridge_(bridge), size_(model_size) {
    const ScreenScale s = ScreenScale::of(*bridge);
    setObjectName(QStringLiteral("loaderWindow"));
    setWindowTitle(tr("Parlomi \u2014 Downloading model"));
    setStyleSheet(screen_style_sheet(s));
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(s.px(10), s.px(10), s.px(10), s.px(10));
    auto* card = new ModernFrame(this);
    card->setObjectName(QStringLiteral("loaderCard"));
    card->setStyleSheet(card_style_sheet(card->objectName(), s.px(20)));
    root->addWidget(card);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(s.px(30), s.px(24), s.px(30), s.px(24));
    layout->setSpacing(s.px(12));

    auto* brand = new QLabel(QStringLiteral("PARLOMI"), card);
    set_role(brand, "brand");
    brand->setAlignment(Qt::AlignHCenter);
    layout->addWidget(brand);
    const QString download = whisper_download_size(size_);
    auto* model = new QLabel(download.isEmpty() ? tr("Speech model: %1").arg(size_)
                                                : tr("Speech model: %1 (%2)").arg(size_, download),
                             card);
    model->setObjectName(QStringLiteral("loaderModel"));
    model->setAlignment(Qt::AlignHCenter);
    layout->addWidget(model);
    progress_ = new QProgressBar(card);
    progress_->setObjectName(QStringLiteral("loaderProgress"));
    progress_->setRange(0, 1000);
    progress_->setValue(0);
    progress_->setTextVisible(false);
    progress_->setFixedHeight(s.px(6));
    layout->addWidget(progress_);
    status_ = new QLabel(card);
    status_->setObjectName(QStringLiteral("loaderStatus"));
    status_->setAlignment(Qt::AlignHCenter);
    status_->setWordWrap(true);
    set_role(status_, "hint");
    layout->addWidget(status_);
    retry_ = new GlassButton(tr("Retry"), card);
    retry_->setObjectName(QStringLiteral("retryButton"));
    retry_->set_scale(s.factor());
    layout->addWidget(retry_, 0, Qt::AlignHCenter);
    layout->addStretch(1);

    const QSize wanted(s.px(480), s.px(250));
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), wanted);
    resize(std::min(wanted.width(), area.width()), std::min(wanted.height(), area.height()));
    move(area.center() - QPoint(width() / 2, height() / 2));

    connect(retry_, &QPushButton::clicked, this, &DownloadWindow::start);
    connect(bridge, &UIBridge::downloadProgressChanged, this, &DownloadWindow::show_state);
    connect(bridge, &UIBridge::loaderStatusChanged, this, [this](const QString& status) {
        if (!complete_ && asked_ && looks_like_failure(status)) {
            fail(status);
        }
        show_state();
    });
    connect(bridge, &UIBridge::modelStatesChanged, this, [this] {
        if (!check_present() && asked_ && !bridge_->isDownloading() && !failed_) {
            fail(tr("The download ended without the model."));
        }
    });
    show_state();
}

void DownloadWindow::start() {
    failed_ = false;
    failure_.clear();
    show_state();
    if (!check_present()) {
        asked_ = true;
        bridge_->downloadModel(size_);
    }
}

bool DownloadWindow::check_present() {
    if (complete_) {
        return true;
    }
    if (size_.isEmpty() || !bridge_->isModelDownloaded(size_)) {
        return false;
    }
    complete_ = true;
    show_state();
    emit finished();
    return true;
}

void DownloadWindow::fail(const QString& why) {
    failed_ = true;
    failure_ = why;
    show_state();
}

void DownloadWindow::show_state() {
    const double progress = std::clamp(bridge_->downloadProgress(), 0.0, 1.0);
    progress_->setValue(complete_ ? 1000 : static_cast<int>(std::lround(progress * 1000)));
    status_->setText(failed_ ? failure_ : bridge_->loaderStatus());
    set_role(status_, failed_ ? "error" : "hint");
    retry_->setVisible(failed_);
}

}  // namespace parlomi
