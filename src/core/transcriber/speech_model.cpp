/*
 * Wraps a WhisperRecognizer as a SpeechModel and loads one from a folder or a model name.
 * load_whisper_model() first settles on a folder, going through resolve_model_folder() when the
 * source is a name, and then builds the recognizer from it. Separately,
 * register_model_hub_resolver() hands the same lookup to set_model_resolver().
 */
#include "speech_model.h"

#include "model_download.h"
#include "model_resolver.h"

#include <mutex>
#include <system_error>

namespace parlomi {

namespace {

// Owns the recognizer and passes calls on to it. Its methods dereference the pointer unchecked, so
// it must not be null.
class RecognizerModel final : public SpeechModel {
  public:
    explicit RecognizerModel(std::unique_ptr<WhisperRecognizer> recognizer)
        : recognizer_(std::move(recognizer)) {}

    std::vector<Segment> transcribe(const std::vector<float>& samples,
                                    const TranscribeOptions& options) override {
        return recognizer_->transcribe(samples, options);
    }

    void warm_up(const TranscribeOptions& options) override { recognizer_->warm_up(options); }

    std::string device_label() const override { return recognizer_->info().device; }
    std::string placement() const override {
        const ModelInfo& info = recognizer_->info();
        const std::string where =
            info.backend == "CPU" ? "the CPU" : "the " + info.backend + " device " + info.device;
        return info.device_reason.empty() ? where : where + " (" + info.device_reason + ")";
    }

    std::string last_language() const override { return recognizer_->last_language(); }

  private:
    std::unique_ptr<WhisperRecognizer> recognizer_;
};

}  // namespace

std::unique_ptr<SpeechModel> load_whisper_model(const std::string& source,
                                                const std::string& device,
                                                const std::string& compute_type,
                                                const std::filesystem::path& download_root,
                                                bool local_files_only) {
    std::error_code ec;
    // Resolved here rather than inside the recognizer so that a failed fetch keeps its own
    // error type: it says nothing about the GPU or about a corrupt model.
    const bool is_folder = std::filesystem::is_directory(source, ec) ||
                           source.find_first_of("/\\") != std::string::npos;
    // A source with a slash is a path even when nothing is there, so a mistyped path is not looked
    // up as a model name; a bare name is a path only if such a folder exists.
    const std::filesystem::path folder =
        is_folder ? std::filesystem::path(source)
                  : resolve_model_folder(source, download_root, local_files_only);
    return std::make_unique<RecognizerModel>(
        WhisperRecognizer::load_folder(folder, device, compute_type));
}

void register_model_hub_resolver() {
    static std::once_flag once;
    // Later calls do nothing, so they do not put this resolver back if another has been set since.
    std::call_once(once, [] {
        set_model_resolver(
            [](const std::string& size, const std::filesystem::path& root, bool local_files_only) {
                return resolve_model_folder(size, root, local_files_only);
            });
    });
}

}  // namespace parlomi
