#include "model_fetcher.h"

#include "config_manager.h"
#include "hub_file_download.h"
#include "llm_model_location.h"
#include "logging.h"
#include "model_download.h"
#include "ui_bridge.h"

#include <QPointer>

#include <cmath>

namespace parlomi {

ModelFetcher::ModelFetcher(UIBridge& bridge, std::filesystem::path models_folder,
                           QObject* parent)
    : ModelFetcher(
          bridge,
          [models_folder](const std::string& size, const FetchOptions& options) {
              download_model(size, models_folder, options);
          },
          [](const FetchOptions& options) {
              download_hub_file(kLlmRepository, kLlmRepositoryFile,
                                llm_model_path(ConfigManager::instance()), options);
          },
          parent) {}

ModelFetcher::ModelFetcher(UIBridge& bridge, WhisperFetch whisper, LlmFetch llm, QObject* parent)
    : QObject(parent), bridge_(bridge), whisper_(std::move(whisper)), llm_(std::move(llm)) {
    connect(&bridge_, &UIBridge::downloadRequested, this, &ModelFetcher::fetch_whisper);
    connect(&bridge_, &UIBridge::llmDownloadRequested, this, &ModelFetcher::fetch_llm);
}

ModelFetcher::~ModelFetcher() {
    cancel();
}

void ModelFetcher::cancel() {
    if (thread_.joinable()) {
        thread_.request_stop();
    }
}

void ModelFetcher::shut_down() {
    shut_down_ = true;
    cancel();
}

void ModelFetcher::fetch_whisper(const QString& size) {
    const std::string name = size.toStdString();
    run(QStringLiteral("Whisper %1").arg(size),
        [this, name](const FetchOptions& options) { whisper_(name, options); },
        [this, size](bool ok) { emit whisper_fetched(size, ok); });
}

void ModelFetcher::fetch_llm() {
    run(QStringLiteral("language model"), [this](const FetchOptions& options) { llm_(options); },
        [this](bool ok) { emit llm_fetched(ok); });
}

void ModelFetcher::run(const QString& label, std::function<void(const FetchOptions&)> work,
                       std::function<void(bool)> done) {
    if (shut_down_) {
        return;
    }
    if (busy_) {
        log_warning("A download is already running; {} waits for it to finish.",
                    label.toStdString());
        return;
    }
    busy_ = true;
    rate_ = TransferRate();
    clock_.start();
    bridge_.setDownloadError({});
    bridge_.setDownloadTransfer(0, 0, 0.0, -1.0, {});
    bridge_.setIsDownloading(true);
    bridge_.setDownloadProgress(0.0);
    bridge_.setLoaderStatus(QStringLiteral("Downloading %1...").arg(label));
    log_info("Downloading {}...", label.toStdString());

    if (thread_.joinable()) {
        thread_.join();  // the previous download has ended; only its thread remains
    }
    QPointer<ModelFetcher> self(this);
    thread_ = std::jthread([self, label, work = std::move(work),
                            done = std::move(done)](std::stop_token stop) {
        FetchOptions options;
        options.stop = stop;
        options.on_progress = [self, label](std::uint64_t bytes, std::uint64_t total) {
            const double progress =
                total > 0 ? static_cast<double>(bytes) / static_cast<double>(total) : 0.0;
            QMetaObject::invokeMethod(
                self.data(),
                [self, label, progress, bytes, total] {
                    if (!self || self->shut_down_) {
                        return;
                    }
                    self->show_transfer(bytes, total);
                    self->bridge_.setDownloadProgress(progress);
                    self->bridge_.setLoaderStatus(
                        QStringLiteral("Downloading %1... %2%")
                            .arg(label)
                            .arg(static_cast<int>(std::floor(progress * 100.0))));
                },
                Qt::QueuedConnection);
        };
        QString error;
        try {
            work(options);
        } catch (const std::exception& e) {
            error = QString::fromStdString(e.what());
        }
        QMetaObject::invokeMethod(
            self.data(),
            [self, label, error, done] {
                if (!self || self->shut_down_) {
                    return;
                }
                self->busy_ = false;
                self->bridge_.setIsDownloading(false);
                if (error.isEmpty()) {
                    log_info("Download of {} finished.", label.toStdString());
                    self->bridge_.setDownloadProgress(1.0);
                    self->bridge_.setLoaderStatus(QStringLiteral("Download complete"));
                } else {
                    log_error("Download of {} failed: {}", label.toStdString(),
                              error.toStdString());
                    self->bridge_.setDownloadError(error);
                    self->bridge_.setLoaderStatus(QStringLiteral("Download failed: ") + error);
                }
                self->bridge_.notifyModelStatesChanged();
                done(error.isEmpty());
            },
            Qt::QueuedConnection);
    });
}

void ModelFetcher::show_transfer(std::uint64_t done, std::uint64_t total) {
    rate_.add(static_cast<double>(clock_.nsecsElapsed()) / 1e9, done);
    const double speed = rate_.bytes_per_second();
    const std::optional<double> left = total > 0 ? rate_.seconds_left(total) : std::nullopt;
    bridge_.setDownloadTransfer(static_cast<qint64>(done), static_cast<qint64>(total), speed,
                                left.value_or(-1.0),
                                QString::fromStdString(format_transfer(done, total, speed, left)));
}

}  // namespace parlomi
