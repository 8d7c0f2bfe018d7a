#include "download_window.h"

#include "glass_button.h"
#include "model_names.h"
#include "model_sizes.h"
#include "modern_frame.h"
#include "screen_scale.h"
#include "screen_style.h"
#include "settings_schema.h"
#include "ui_bridge.h"

#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayoutItem>
#include <QProgressBar>
#include <QRegularExpression>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace parlomi {

namespace {

// How many smaller models the card offers (the nearest ones below the chosen size).
constexpr int kSmallerChoices = 2;

QString megabytes_text(const std::string& size) {
    const std::optional<int> megabytes = whisper_download_megabytes(size);
    return megabytes ? QStringLiteral("%1 MB").arg(*megabytes) : QString();
}

}  // namespace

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
    layout->setContentsMargins(s.px(30), s.px(20), s.px(30), s.px(20));
    layout->setSpacing(s.px(10));

    auto* brand = new QLabel(QStringLiteral("PARLOMI"), card);
    set_role(brand, "brand");
    brand->setAlignment(Qt::AlignHCenter);
    layout->addWidget(brand);
    model_ = new QLabel(card);
    model_->setObjectName(QStringLiteral("loaderModel"));
    model_->setAlignment(Qt::AlignHCenter);
    layout->addWidget(model_);
    progress_ = new QProgressBar(card);
    progress_->setObjectName(QStringLiteral("loaderProgress"));
    progress_->setRange(0, 1000);
    progress_->setValue(0);
    progress_->setTextVisible(false);
    progress_->setFixedHeight(s.px(6));
    layout->addWidget(progress_);
    detail_ = new QLabel(card);
    detail_->setObjectName(QStringLiteral("loaderDetail"));
    detail_->setAlignment(Qt::AlignHCenter);
    set_role(detail_, "value");
    layout->addWidget(detail_);
    status_ = new QLabel(card);
    status_->setObjectName(QStringLiteral("loaderStatus"));
    status_->setAlignment(Qt::AlignHCenter);
    status_->setWordWrap(true);
    set_role(status_, "hint");
    layout->addWidget(status_);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(s.px(10));
    actions->addStretch(1);
    retry_ = new GlassButton(tr("Retry"), card);
    retry_->setObjectName(QStringLiteral("retryButton"));
    retry_->set_scale(s.factor());
    actions->addWidget(retry_);
    folder_ = new GlassButton(tr("Use a model folder\u2026"), card);
    folder_->setObjectName(QStringLiteral("modelFolderButton"));
    folder_->set_scale(s.factor());
    actions->addWidget(folder_);
    actions->addStretch(1);
    layout->addLayout(actions);

    smaller_ = new QWidget(card);
    smaller_->setObjectName(QStringLiteral("smallerModels"));
    smaller_buttons_ = new QHBoxLayout(smaller_);
    smaller_buttons_->setContentsMargins(0, 0, 0, 0);
    smaller_buttons_->setSpacing(s.px(8));
    layout->addWidget(smaller_);
    layout->addStretch(1);

    const QSize wanted(s.px(560), s.px(330));
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), wanted);
    resize(std::min(wanted.width(), area.width()), std::min(wanted.height(), area.height()));
    move(area.center() - QPoint(width() / 2, height() / 2));

    folder_picker_ = [](QWidget* parent) {
        return QFileDialog::getExistingDirectory(
            parent, tr("Choose the folder that holds a speech model"), QString(),
            QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    };

    connect(retry_, &QPushButton::clicked, this, &DownloadWindow::start);
    connect(folder_, &QPushButton::clicked, this, &DownloadWindow::pick_folder);
    connect(bridge, &UIBridge::downloadProgressChanged, this, &DownloadWindow::show_state);
    connect(bridge, &UIBridge::downloadTransferChanged, this, &DownloadWindow::show_state);
    connect(bridge, &UIBridge::isDownloadingChanged, this, &DownloadWindow::show_state);
    connect(bridge, &UIBridge::loaderStatusChanged, this, [this](const QString& status) {
        if (!complete_ && asked_ && own_download() && looks_like_failure(status)) {
            fail(status);
        }
        show_state();
    });
    connect(bridge, &UIBridge::downloadFinished, this,
            [this](const QString& target, const QString& error) {
                if (target != size_ || !asked_ || complete_) {
                    return;  // another model's download
                }
                if (!error.isEmpty()) {
                    fail(tr("Download failed: %1").arg(error));
                } else if (!check_present()) {
                    fail(tr("The download ended without the model."));
                }
            });
    connect(bridge, &UIBridge::modelStatesChanged, this, [this] {
        if (!check_present() && asked_ && !bridge_->isDownloading() && !failed_ &&
            !placing_folder_ && bridge_->downloadTarget().isEmpty()) {
            fail(tr("The download ended without the model."));
        }
    });
    connect(bridge, &UIBridge::modelFolderFinished, this,
            [this](const QString&, const QString& error) {
                if (!placing_folder_) {
                    return;
                }
                placing_folder_ = false;
                if (!error.isEmpty()) {
                    fail(error);
                } else if (!check_present()) {
                    show_state();
                }
            });
    connect(bridge, &UIBridge::settingChanged, this,
            [this](const QString& key, const QVariant& value) {
                if (key == QLatin1String(setting::kModelSize)) {
                    follow_size(value.toString());
                }
            });
    show_size();
    show_state();
}

void DownloadWindow::set_folder_picker(std::function<QString(QWidget*)> picker) {
    folder_picker_ = std::move(picker);
}

bool DownloadWindow::own_download() const {
    const QString target = bridge_->downloadTarget();
    return target.isEmpty() || target == size_;
}

void DownloadWindow::show_size() {
    const QString download = whisper_download_size(size_);
    model_->setText(download.isEmpty() ? tr("Speech model: %1").arg(size_)
                                       : tr("Speech model: %1 (%2)").arg(size_, download));
    build_smaller_choices();
}

void DownloadWindow::build_smaller_choices() {
    while (QLayoutItem* item = smaller_buttons_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // Of the same kind as the chosen size (English-only or not, distilled or not), one per
    // download size.
    const std::string chosen = size_.toStdString();
    const auto english_only = [](const std::string& size) {
        return size.size() > 3 && size.compare(size.size() - 3, 3, ".en") == 0;
    };
    const auto distilled = [](const std::string& size) { return size.rfind("distil-", 0) == 0; };
    const std::optional<int> current = whisper_download_megabytes(chosen);
    std::vector<std::pair<int, std::string>> smaller;
    for (const std::string& size : known_whisper_sizes()) {
        const std::optional<int> megabytes = whisper_download_megabytes(size);
        const bool taken = std::any_of(smaller.begin(), smaller.end(),
                                       [&](const auto& s) { return s.first == megabytes; });
        if (megabytes && (!current || *megabytes < *current) && size != chosen && !taken &&
            english_only(size) == english_only(chosen) && distilled(size) == distilled(chosen)) {
            smaller.emplace_back(*megabytes, size);
        }
    }
    // The nearest below the chosen size first.
    std::sort(smaller.begin(), smaller.end(), std::greater<>());
    if (smaller.size() > kSmallerChoices) {
        smaller.resize(kSmallerChoices);
    }
    const ScreenScale s = ScreenScale::of(*bridge_);
    smaller_buttons_->addStretch(1);
    if (!smaller.empty()) {
        auto* label = new QLabel(tr("Or a smaller model:"), smaller_);
        set_role(label, "hint");
        smaller_buttons_->addWidget(label);
    }
    for (const auto& [megabytes, size] : smaller) {
        const QString name = QString::fromStdString(size);
        auto* button = new GlassButton(
            QStringLiteral("%1 \u00b7 %2").arg(name, megabytes_text(size)), smaller_);
        button->setObjectName(QStringLiteral("smaller_") + name);
        button->set_scale(s.factor());
        connect(button, &QPushButton::clicked, this, [this, name] {
            bridge_->setSetting(QString::fromLatin1(setting::kModelSize), name);
        });
        smaller_buttons_->addWidget(button);
    }
    smaller_buttons_->addStretch(1);
    smaller_->setVisible(!smaller.empty() && !complete_);
}

void DownloadWindow::follow_size(const QString& size) {
    if (size == size_ || complete_) {
        return;
    }
    size_ = size;
    asked_ = false;
    show_size();
    start();
}

void DownloadWindow::pick_folder() {
    const QString folder = folder_picker_ ? folder_picker_(this) : QString();
    if (folder.isEmpty()) {
        return;
    }
    failed_ = false;
    failure_.clear();
    placing_folder_ = true;
    status_->setText(tr("Checking the model in %1\u2026").arg(folder));
    bridge_->useModelFolder(folder, size_);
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
    const bool own = own_download();
    const bool running = bridge_->isDownloading() && own;
    const double progress = own ? std::clamp(bridge_->downloadProgress(), 0.0, 1.0) : 0.0;
    progress_->setValue(complete_ ? 1000 : static_cast<int>(std::lround(progress * 1000)));
    detail_->setText(running && !failed_ ? bridge_->downloadDetail() : QString());
    detail_->setVisible(!detail_->text().isEmpty());
    QString status;
    if (failed_) {
        status = failure_;
    } else if (placing_folder_) {
        status = status_->text();
    } else if (bridge_->isDownloading() && !own) {
        status =
            tr("Waiting for the download of %1 to finish\u2026").arg(bridge_->downloadTarget());
    } else if (own) {
        status = bridge_->loaderStatus();
    }
    status_->setText(status);
    set_role(status_, failed_ ? "error" : "hint");
    retry_->setVisible(failed_);
    smaller_->setVisible(smaller_buttons_->count() > 2 && !complete_);
}

}  // namespace parlomi
