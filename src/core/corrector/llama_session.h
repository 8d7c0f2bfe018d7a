#pragma once
// One loaded GGUF model with its context, able to run one completion at a time. Callers
// serialise access; nothing here locks.

#include <llama.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace parlomi {

struct LlamaLoadOptions {
    // The GPU that holds and runs every layer; null: the CPU alone (no layer, no operation
    // goes to any GPU).
    ggml_backend_dev_t gpu = nullptr;
    std::uint32_t n_ctx = 2048;
    // Compute threads for the prompt and for generation; 0: the process's CPU budget.
    unsigned prompt_threads = 0;
    unsigned generation_threads = 0;
};

struct CompletionOptions {
    float temperature = 0.1f;
    // Seed of the sampler, fixed so that the same prompt gives the same answer.
    std::uint32_t seed = 0x5EED;
    // Text that ends the answer when the model writes it; it is not part of the answer.
    std::string stop_text;
    // 0: no cap, the answer ends at the end of generation, the stop text or a full context.
    int max_tokens = 0;
};

enum class StopReason { EndOfGeneration, StopText, ContextFull, TokenLimit };

struct CompletionResult {
    std::string text;
    StopReason stop = StopReason::EndOfGeneration;
    int prompt_tokens = 0;
    int generated_tokens = 0;
    double prompt_seconds = 0.0;
    double generation_seconds = 0.0;
};

class LlamaSession {
  public:
    // Loads the model and creates its context. Throws std::runtime_error with the cause.
    static std::unique_ptr<LlamaSession> load(const std::filesystem::path& file,
                                              const LlamaLoadOptions& options);
    ~LlamaSession();
    LlamaSession(const LlamaSession&) = delete;
    LlamaSession& operator=(const LlamaSession&) = delete;

    // The prompt's tokens: special-token markers become their tokens, no BOS is added.
    std::vector<llama_token> tokenize(std::string_view text) const;

    // Completes `prompt` from an empty context (the prompt is not echoed). Throws
    // std::runtime_error when the prompt does not fit or the library fails.
    CompletionResult complete(std::string_view prompt, const CompletionOptions& options);

    const llama_vocab* vocab() const { return vocab_; }
    std::uint32_t context_size() const;

  private:
    LlamaSession(llama_model* model, llama_context* context);
    std::string piece(llama_token token) const;
    void decode(std::vector<llama_token>& tokens);

    llama_model* model_;
    llama_context* context_;
    const llama_vocab* vocab_;
};

}  // namespace parlomi
