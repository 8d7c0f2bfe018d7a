#pragma once
// Polishes a transcript with a small local language model (Llama 3.2 1B Instruct, Q4_K_M GGUF):
// "Grammar" corrects grammar and spelling, "Rewrite" rewrites the text to be more fluent.
// Best effort: whenever the model is missing, cannot be loaded or fails, the caller gets the
// input back unchanged. Nothing here throws.
//
// Loading and inference take seconds: call from a worker thread, never from the UI thread.
// One lock per instance covers loading and correcting; a model serves one completion at a time.

#include "config_manager.h"
#include "correction_prompt.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace parlomi {

class LlamaSession;

class LLMEngine {
  public:
    // Takes the process-wide settings store; loads nothing.
    LLMEngine();
    ~LLMEngine();
    LLMEngine(const LLMEngine&) = delete;
    LLMEngine& operator=(const LLMEngine&) = delete;

    // True when a model is ready afterwards. Reuses the loaded model when the file named by the
    // settings is the one loaded last; a model loaded before stays until the new one is ready.
    bool load_model();

    // The corrected text, trimmed; the input unchanged when it is blank or anything fails.
    // `mode` "Rewrite" (exactly) selects the rewrite prompt, anything else grammar correction.
    std::string correct_text(const std::string& text, const std::string& mode = "Grammar");

    bool is_loaded() const;
    std::optional<std::filesystem::path> current_model_path() const;

    const std::string system_prompt_grammar{kSystemPromptGrammar};
    const std::string system_prompt_rewrite{kSystemPromptRewrite};

  private:
    bool load_model_locked();

    ConfigManager& config_;
    mutable std::mutex mutex_;
    std::unique_ptr<LlamaSession> model_;
    std::optional<std::filesystem::path> current_model_path_;
    std::string current_device_;  // the compute_device value the model was loaded for
};

}  // namespace parlomi
