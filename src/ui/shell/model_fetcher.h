#pragma once
// Runs the downloads the screens ask for through the bridge (downloadRequested,
// repairRequested, llmDownloadRequested) — a Whisper model of a given size, or the language
// model file — on threads of their own, one download at a time; a request that comes while
// one runs waits for it. Keeps the bridge's isDownloading, downloadProgress (0 to 1),
// loaderStatus, downloadTarget and the transfer's figures current: bytes, speed and time left
// as they move, and a stall (no data for kStallSeconds) as a stall. When a download ends the
// bridge's finishDownload() and notifyModelStatesChanged() let the screens ask again what is
// present.
//
// UI thread only; the download threads post their progress back.

#include "transfer_rate.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>
#include <vector>

namespace parlomi {

class UIBridge;
struct FetchOptions;

// Where the language model comes from: a public GGUF build of Llama 3.2 1B Instruct.
inline constexpr const char* kLlmRepository = "bartowski/Llama-3.2-1B-Instruct-GGUF";
inline constexpr const char* kLlmRepositoryFile = "Llama-3.2-1B-Instruct-Q4_K_M.gguf";

class ModelFetcher : public QObject {
    Q_OBJECT

  public:
    // A fetch: runs on the download thread, reports through the options, throws on failure.
    using WhisperFetch = std::function<void(const std::string& size, const FetchOptions&)>;
    using LlmFetch = std::function<void(const FetchOptions&)>;

    // The real fetches: the hub's Whisper repositories into `models_folder`, the language model
    // to the corrector's model path.
    ModelFetcher(UIBridge& bridge, std::filesystem::path models_folder, QObject* parent = nullptr);
    ModelFetcher(UIBridge& bridge, WhisperFetch whisper, LlmFetch llm, QObject* parent = nullptr);
    // Cancels a running download and waits for its thread.
    ~ModelFetcher() override;

    bool busy() const { return busy_; }
    // No data for this long while a download runs shows as a stall.
    static constexpr double kStallSeconds = 2.0;

  public slots:
    void fetch_whisper(const QString& size);
    // Downloads `size` again where what is on disk differs from the hub's files.
    void repair_whisper(const QString& size);
    void fetch_llm();
    // Asks a running download to stop (it keeps what it has for the next attempt).
    void cancel();
    // Cancels and reports nothing more to the bridge, which may go away now.
    void shut_down();

  signals:
    void whisper_fetched(const QString& size, bool ok);
    void llm_fetched(bool ok);

  private:
    struct Request {
        QString target;  // the size, or "language model"
        bool repair = false;
    };
    void show_transfer(std::uint64_t done, std::uint64_t total);
    void check_stall();
    void start(const Request& request);
    void start_next();
    void run(const QString& target, const QString& label,
             std::function<void(const FetchOptions&)> work, std::function<void(bool)> done);

    UIBridge& bridge_;
    WhisperFetch whisper_;
    LlmFetch llm_;
    bool busy_ = false;
    bool shut_down_ = false;
    // The running download's speed, measured on the UI thread as its reports arrive.
    TransferRate rate_;
    QElapsedTimer clock_;
    // When the last progress report came (clock_ seconds), and what it said.
    double last_report_ = 0.0;
    std::uint64_t last_done_ = 0;
    std::uint64_t last_total_ = 0;
    QTimer stall_timer_;
    std::vector<Request> waiting_;
    std::jthread thread_;
};

}  // namespace parlomi
