#pragma once
// Runs the downloads the screens ask for through the bridge (downloadRequested,
// llmDownloadRequested) — a Whisper model of a given size, or the language
// model file — on threads of their own, one download at a time, and keeps the bridge's
// isDownloading, downloadProgress (0 to 1) and loaderStatus current. When a download ends the
// bridge's notifyModelStatesChanged() lets the screens ask again what is present.
//
// UI thread only; the download threads post their progress back.

#include "transfer_rate.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>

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
    ModelFetcher(UIBridge& bridge, std::filesystem::path models_folder,
                 QObject* parent = nullptr);
    ModelFetcher(UIBridge& bridge, WhisperFetch whisper, LlmFetch llm, QObject* parent = nullptr);
    // Cancels a running download and waits for its thread.
    ~ModelFetcher() override;

    bool busy() const { return busy_; }

  public slots:
    void fetch_whisper(const QString& size);
    void fetch_llm();
    // Asks a running download to stop (it keeps what it has for the next attempt).
    void cancel();
    // Cancels and reports nothing more to the bridge, which may go away now.
    void shut_down();

  signals:
    void whisper_fetched(const QString& size, bool ok);
    void llm_fetched(bool ok);

  private:
    void show_transfer(std::uint64_t done, std::uint64_t total);
    void run(const QString& label, std::function<void(const FetchOptions&)> work,
             std::function<void(bool)> done);

    UIBridge& bridge_;
    WhisperFetch whisper_;
    LlmFetch llm_;
    bool busy_ = false;
    bool shut_down_ = false;
    // The running download's speed, measured on the UI thread as its reports arrive.
    TransferRate rate_;
    QElapsedTimer clock_;
    std::jthread thread_;
};

}  // namespace parlomi
