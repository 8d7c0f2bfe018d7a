/*
 * Runs model downloads one at a time on a background thread and mirrors their state into the UI
 * bridge. Requests meet in start, which launches a download through run or puts it in waiting_
 * while another is busy. The thread runs the fetch function; progress and outcome return as queued
 * calls to the object's thread, where busy_, the queue and the transfer figures change. Unless the
 * fetcher has been shut down, the end of a download, good or bad, starts the next one waiting. A
 * timer covers the time when no data comes.
 */
#include "model_fetcher.h"

#include "config_manager.h"
#include "hub_file_download.h"
#include "llm_model_location.h"
#include "logging.h"
#include "model_download.h"
#include "ui_bridge.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

namespace parlomi {

// Supplies the real fetch functions and delegates the rest. The models folder is captured by value
// because the function runs later, on the download thread. The language model's path is looked up
// when its download runs, not when the fetcher is built.
ModelFetcher::ModelFetcher(UIBridge& bridge, std::filesystem::path models_folder, QObject* parent)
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
    connect(&bridge_, &UIBridge::repairRequested, this, &ModelFetcher::repair_whisper);
    connect(&bridge_, &UIBridge::llmDownloadRequested, this, &ModelFetcher::fetch_llm);
    stall_timer_.setInterval(500);
    connect(&stall_timer_, &QTimer::timeout, this, &ModelFetcher::check_stall);
}

// The jthread joins when it is destroyed, so destruction lasts until the running fetch function
// returns; the stop request is what shortens that wait.
ModelFetcher::~ModelFetcher() {
    cancel();
}

// Only asks: the fetch function has to notice the stop token in its options. busy_ stays true
// until the queued end arrives, and waiting requests are kept for their turn.
void ModelFetcher::cancel() {
    if (thread_.joinable()) {
        thread_.request_stop();
    }
}

void ModelFetcher::shut_down() {
    // Set before the stop request and tested when queued calls are delivered, so progress and
    // results already on their way no longer touch the bridge. Nothing here clears it again.
    shut_down_ = true;
    cancel();
}

namespace {
// Serves both as the label and as the target that tells this model from a Whisper size in start,
// so no size may have this name.
const QString kLanguageModel = QStringLiteral("language model");
}

void ModelFetcher::fetch_whisper(const QString& size) {
    start({size, false});
}

void ModelFetcher::repair_whisper(const QString& size) {
    start({size, true});
}

void ModelFetcher::fetch_llm() {
    start({kLanguageModel, false});
}

void ModelFetcher::start(const Request& request) {
    if (shut_down_) {
        return;
    }
    if (busy_) {
        // A repair and a plain download of the same size count as different requests and may both
        // wait; an identical one is queued once.
        const bool queued = std::any_of(waiting_.begin(), waiting_.end(), [&](const Request& r) {
            return r.target == request.target && r.repair == request.repair;
        });
        if (!queued) {
            waiting_.push_back(request);
        }
        log_warning("A download is already running; {} waits for it to finish.",
                    request.target.toStdString());
        return;
    }
    if (request.target == kLanguageModel) {
        run(
            request.target, kLanguageModel, [this](const FetchOptions& options) { llm_(options); },
            [this](bool ok) { emit llm_fetched(ok); });
        return;
    }
    const QString size = request.target;
    const std::string name = size.toStdString();
    const bool repair = request.repair;
    run(
        size,
        (repair ? QStringLiteral("Whisper %1 (repair)") : QStringLiteral("Whisper %1")).arg(size),
        [this, name, repair](const FetchOptions& options) {
            // The options arrive const, so a copy takes the flag. Only a repair asks for files
            // already present to be verified.
            FetchOptions checked = options;
            checked.verify_present = repair;
            whisper_(name, checked);
        },
        [this, size](bool ok) { emit whisper_fetched(size, ok); });
}

void ModelFetcher::start_next() {
    if (waiting_.empty() || busy_ || shut_down_) {
        return;
    }
    // Copied before the erase, which would leave a reference to the front element dangling.
    const Request next = waiting_.front();
    waiting_.erase(waiting_.begin());
    start(next);
}

// Resets the figures and the bridge, then runs `work` on a new thread and `done` on the object's
// thread. The caller must have made sure that no download is active.
void ModelFetcher::run(const QString& target, const QString& label,
                       std::function<void(const FetchOptions&)> work,
                       std::function<void(bool)> done) {
    busy_ = true;
    rate_ = TransferRate();
    clock_.start();
    // Zero means that no report has come yet. As the clock restarts too, check_stall then measures
    // the quiet time from the start of the download.
    last_report_ = 0.0;
    last_done_ = 0;
    last_total_ = 0;
    stall_timer_.start();
    bridge_.setDownloadTarget(target);
    bridge_.setDownloadStalledSeconds(0.0);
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
    thread_ = std::jthread([self, target, label, work = std::move(work),
                            done = std::move(done)](std::stop_token stop) {
        FetchOptions options;
        options.stop = stop;
        // Called from the fetch function on the download thread, so it only works out the fraction
        // and posts it. A total of 0 means the size is unknown and gives 0.0 instead of a division
        // by zero.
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
                    // Rounded down so that 100% does not show early: 999 of 1000 bytes reads 99%.
                    self->bridge_.setLoaderStatus(
                        QStringLiteral("Downloading %1... %2%")
                            .arg(label)
                            .arg(static_cast<int>(std::floor(progress * 100.0))));
                },
                Qt::QueuedConnection);
        };
        // Empty means success from here on, so a fetch function has to report failure by throwing
        // an exception with a message.
        QString error;
        try {
            work(options);
        } catch (const std::exception& e) {
            error = QString::fromStdString(e.what());
        }
        QMetaObject::invokeMethod(
            self.data(),
            [self, target, label, error, done] {
                if (!self || self->shut_down_) {
                    return;
                }
                // Cleared before the notifications below, so a slot that asks for another download
                // starts it instead of queueing it.
                self->busy_ = false;
                self->stall_timer_.stop();
                self->bridge_.setDownloadStalledSeconds(0.0);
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
                self->bridge_.finishDownload(target, error);
                self->bridge_.notifyModelStatesChanged();
                done(error.isEmpty());
                // Comes last: if a slot called above has already started a download, busy_ is true
                // again and the queue is left for later.
                self->start_next();
            },
            Qt::QueuedConnection);
    });
}

// Runs on each timer tick, and from show_transfer when repeated counts go on too long. With the
// last data at 10.0 s and the clock at 17.9 s, quiet is 7.9; once that reaches kStallSeconds, the
// line says 7 s.
void ModelFetcher::check_stall() {
    // No report for a while: the speed falls as the time without data grows, and the line
    // says that the download waits for data.
    const double now = static_cast<double>(clock_.nsecsElapsed()) / 1e9;
    const double quiet = now - last_report_;
    if (!busy_ || quiet < kStallSeconds) {
        return;
    }
    rate_.add(now, last_done_);
    bridge_.setDownloadStalledSeconds(quiet);
    const double speed = rate_.bytes_per_second();
    // The falling speed goes out as a number only; the text is formatted with speed 0.0 and no
    // time left, and the waiting note is added to it.
    bridge_.setDownloadTransfer(
        static_cast<qint64>(last_done_), static_cast<qint64>(last_total_), speed, -1.0,
        QString::fromStdString(format_transfer(last_done_, last_total_, 0.0, std::nullopt)) +
            QStringLiteral(", no data for %1 s (waiting for the server)")
                .arg(static_cast<int>(quiet)));
}

void ModelFetcher::show_transfer(std::uint64_t done, std::uint64_t total) {
    const double now = static_cast<double>(clock_.nsecsElapsed()) / 1e9;
    // The second test lets the first report count even at 0 bytes, which equals the initial
    // last_done_. A further report of 0 then leaves last_report_ alone.
    if (done != last_done_ || last_report_ == 0.0) {
        last_report_ = now;  // data came (a repeated count is no sign of life)
    }
    last_done_ = done;
    last_total_ = total;
    // Repeated counts may keep arriving during a stall. Without this branch they would reset the
    // stalled seconds below and hide the waiting message.
    if (now - last_report_ >= kStallSeconds) {
        check_stall();
        return;
    }
    bridge_.setDownloadStalledSeconds(0.0);
    rate_.add(now, done);
    const double speed = rate_.bytes_per_second();
    // With an unknown total there is nothing to estimate from, and the bridge gets -1.0 for the
    // time left.
    const std::optional<double> left = total > 0 ? rate_.seconds_left(total) : std::nullopt;
    bridge_.setDownloadTransfer(static_cast<qint64>(done), static_cast<qint64>(total), speed,
                                left.value_or(-1.0),
                                QString::fromStdString(format_transfer(done, total, speed, left)));
}

}  // namespace parlomi
