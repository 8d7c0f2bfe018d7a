#pragma once
// The transcriber's view of a loaded Whisper model, and how one is loaded. The real loader
// runs the Whisper recognizer; tests may pass their own to see the options handed over.

#include "whisper_recognizer.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace parlomi {

class SpeechModel {
  public:
    virtual ~SpeechModel() = default;
    // Segments in spoken order. Throws on a decoding failure.
    virtual std::vector<Segment> transcribe(const std::vector<float>& samples,
                                            const TranscribeOptions& options) = 0;
    // A short pass over silence with these decoding choices, so that the first transcription
    // is as fast as later ones. Nothing to prepare by default.
    virtual void warm_up(const TranscribeOptions&) {}
    // Where the model runs: "cpu" or the GPU's name; empty when it cannot tell.
    virtual std::string device_label() const { return {}; }
    // Where the model runs and why, for the log: "the Vulkan device X (compute_device is
    // vulkan:0)"; empty when it cannot tell.
    virtual std::string placement() const { return {}; }
    // The language the last transcription was decoded in (given or detected); empty when it
    // cannot tell.
    virtual std::string last_language() const { return {}; }
};

// Builds a model from `source` (a model folder, or a size name), the way the recognizer's load
// does. Throws ModelFetchError when a size name cannot be resolved to a folder, anything
// else (RecognizerError) when the model cannot be built.
using SpeechModelLoader = std::function<std::unique_ptr<SpeechModel>(
    const std::string& source, const std::string& device, const std::string& compute_type,
    const std::filesystem::path& download_root, bool local_files_only)>;

// The loader on the Whisper recognizer: a size name goes through the model hub cache of
// `download_root` (fetching when allowed), a folder is loaded as it is.
std::unique_ptr<SpeechModel> load_whisper_model(const std::string& source,
                                                const std::string& device,
                                                const std::string& compute_type,
                                                const std::filesystem::path& download_root,
                                                bool local_files_only);

// Lets WhisperRecognizer::load resolve size names through the model hub (the models folder's
// hub cache, fetching when allowed). Safe to call more than once.
void register_model_hub_resolver();

}  // namespace parlomi
