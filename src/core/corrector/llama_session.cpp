/*
 * Loads a GGUF model through the llama library and runs text completions on it, reporting library
 * failures as std::runtime_error. load() creates the model, then its context, and hands both to a
 * session that frees them. complete() tokenizes the prompt, decodes it, then repeatedly samples a
 * token, appends its text and decodes it so that the next sample has new logits. The context
 * carries state from one decode to the next, so two completions must not overlap on one session.
 */
#include "llama_session.h"

#include "cpu_budget.h"
#include "llama_runtime.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <stdexcept>

namespace parlomi {

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string with_cause(std::string message) {
    const std::string cause = take_llama_errors();
    if (!cause.empty()) {
        message += " (" + cause + ")";
    }
    return message;
}

struct SamplerDeleter {
    void operator()(llama_sampler* s) const { llama_sampler_free(s); }
};

}  // namespace

std::unique_ptr<LlamaSession> LlamaSession::load(const std::filesystem::path& file,
                                                 const LlamaLoadOptions& options) {
    if (!llama_runtime_available()) {
        throw std::runtime_error("the llama library has no compute device");
    }
    // What is taken here is thrown away, so that it does not end up in the message of a failure
    // below.
    take_llama_errors();

    llama_model_params model_params = llama_model_default_params();
    // The list ends at its first null. With no GPU it is an empty list, not a null pointer, which
    // the library would read as leave to use all devices.
    ggml_backend_dev_t devices[2] = {options.gpu, nullptr};
    model_params.devices = devices;  // read only while the model loads
    model_params.n_gpu_layers = options.gpu != nullptr ? -1 : 0;
    llama_model* model = llama_model_load_from_file(file.string().c_str(), model_params);
    if (model == nullptr) {
        throw std::runtime_error(with_cause("Failed to load model from file: " + file.string()));
    }

    // Generation, like the prompt, runs on every core of the process's budget: a token's
    // matrix-vector products are split row-wise and gain from each core.
    const unsigned budget = platform::compute_threads();
    llama_context_params context_params = llama_context_default_params();
    context_params.n_ctx = options.n_ctx;
    // A batch as large as the context lets a prompt that fits go through in one llama_decode call.
    context_params.n_batch = options.n_ctx;
    context_params.n_threads = static_cast<std::int32_t>(
        options.generation_threads > 0 ? options.generation_threads : budget);
    context_params.n_threads_batch =
        static_cast<std::int32_t>(options.prompt_threads > 0 ? options.prompt_threads : budget);
    context_params.no_perf = true;
    llama_context* context = llama_init_from_model(model, context_params);
    if (context == nullptr) {
        // No session owns the model yet, so it must be freed here before throwing.
        llama_model_free(model);
        throw std::runtime_error(with_cause("Failed to create llama_context"));
    }
    return std::unique_ptr<LlamaSession>(new LlamaSession(model, context));
}

LlamaSession::LlamaSession(llama_model* model, llama_context* context)
    : model_(model), context_(context), vocab_(llama_model_get_vocab(model)) {}

// The context refers to the model, so it goes first.
LlamaSession::~LlamaSession() {
    llama_free(context_);
    llama_model_free(model_);
}

std::uint32_t LlamaSession::context_size() const {
    return llama_n_ctx(context_);
}

std::vector<llama_token> LlamaSession::tokenize(std::string_view text) const {
    if (text.size() > static_cast<std::size_t>(INT_MAX)) {
        throw std::runtime_error("text too long to tokenize");
    }
    const auto length = static_cast<std::int32_t>(text.size());
    // One slot per byte and one spare is a first guess; it also keeps the buffer non-empty for
    // empty text.
    std::vector<llama_token> tokens(text.size() + 1);
    std::int32_t n = llama_tokenize(vocab_, text.data(), length, tokens.data(),
                                    static_cast<std::int32_t>(tokens.size()), false, true);
    // A negative count is the size needed: -15 means 15 slots, so the buffer grows to that and the
    // call is repeated. INT_MIN is the library's overflow signal and has no positive int
    // counterpart, so it goes straight to the error.
    if (n < 0 && n != INT_MIN) {
        tokens.resize(static_cast<std::size_t>(-n));
        n = llama_tokenize(vocab_, text.data(), length, tokens.data(),
                           static_cast<std::int32_t>(tokens.size()), false, true);
    }
    if (n < 0) {
        throw std::runtime_error(with_cause("tokenization failed"));
    }
    tokens.resize(static_cast<std::size_t>(n));
    return tokens;
}

// Renders one token with the same grow-and-retry protocol as tokenize(), starting from 64 bytes.
// Control tokens are not rendered as text. A piece may end inside a UTF-8 character, so only the
// joined pieces are sure to be readable.
std::string LlamaSession::piece(llama_token token) const {
    std::string out(64, '\0');
    std::int32_t n = llama_token_to_piece(vocab_, token, out.data(),
                                          static_cast<std::int32_t>(out.size()), 0, false);
    if (n < 0) {
        out.resize(static_cast<std::size_t>(-n));
        n = llama_token_to_piece(vocab_, token, out.data(), static_cast<std::int32_t>(out.size()),
                                 0, false);
    }
    if (n < 0) {
        throw std::runtime_error("cannot render token " + std::to_string(token));
    }
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Feeds the tokens in order, in chunks the context accepts: 700 tokens with a batch of 512 go as
// 512 and 188. The context assigns the positions itself, continuing from what it already holds,
// and keeps logits for the last token of a chunk.
void LlamaSession::decode(std::vector<llama_token>& tokens) {
    const std::size_t batch = std::max<std::uint32_t>(1, llama_n_batch(context_));
    for (std::size_t at = 0; at < tokens.size(); at += batch) {
        const auto n = static_cast<std::int32_t>(std::min(batch, tokens.size() - at));
        const std::int32_t status = llama_decode(context_, llama_batch_get_one(&tokens[at], n));
        if (status != 0) {
            throw std::runtime_error(with_cause("llama_decode returned " + std::to_string(status)));
        }
    }
}

CompletionResult LlamaSession::complete(std::string_view prompt, const CompletionOptions& options) {
    take_llama_errors();
    CompletionResult result;
    std::vector<llama_token> tokens = tokenize(prompt);
    const auto n_ctx = static_cast<int>(llama_n_ctx(context_));
    result.prompt_tokens = static_cast<int>(tokens.size());
    // Sampling needs the logits of a decoded token, which an empty prompt would not give.
    if (tokens.empty()) {
        throw std::runtime_error("empty prompt");
    }
    // A prompt that exactly fills the context passes; the loop below can then sample one token
    // before it ends.
    if (result.prompt_tokens > n_ctx) {
        throw std::runtime_error("Requested tokens (" + std::to_string(result.prompt_tokens) +
                                 ") exceed context window of " + std::to_string(n_ctx));
    }

    // Every completion starts from an empty context and a fresh sampler, so answers do not
    // depend on earlier calls.
    llama_memory_clear(llama_get_memory(context_), true);
    // The chain owns the samplers added to it, so freeing it frees them too. Temperature comes
    // first because it rescales the logits from which the seeded sampler draws.
    std::unique_ptr<llama_sampler, SamplerDeleter> sampler(
        llama_sampler_chain_init(llama_sampler_chain_default_params()));
    llama_sampler_chain_add(sampler.get(), llama_sampler_init_temp(options.temperature));
    llama_sampler_chain_add(sampler.get(), llama_sampler_init_dist(options.seed));

    const auto prompt_start = Clock::now();
    decode(tokens);
    result.prompt_seconds = seconds_since(prompt_start);

    const auto generation_start = Clock::now();
    const std::string& stop = options.stop_text;
    while (true) {
        llama_token token = llama_sampler_sample(sampler.get(), context_, -1);
        // Tested before the piece is added, so the end token is neither in the text nor in the
        // count.
        if (llama_vocab_is_eog(vocab_, token)) {
            result.stop = StopReason::EndOfGeneration;
            break;
        }
        const std::size_t searched = result.text.size();
        result.text += piece(token);
        ++result.generated_tokens;
        if (!stop.empty()) {
            // The stop text may straddle pieces: look again at its possible start in the tail.
            const std::size_t from = searched >= stop.size() ? searched - stop.size() + 1 : 0;
            // With a stop text of 5 characters and 10 already searched, the search starts at 6: a
            // match starting at 5 or before would have been found last time.
            const std::size_t at = result.text.find(stop, from);
            if (at != std::string::npos) {
                // Also cuts whatever the last piece brought after the stop text; its token stays
                // counted.
                result.text.resize(at);
                result.stop = StopReason::StopText;
                break;
            }
        }
        if (options.max_tokens > 0 && result.generated_tokens >= options.max_tokens) {
            result.stop = StopReason::TokenLimit;
            break;
        }
        // With a 2000-token prompt in a context of 2048, this ends the answer at 48 generated
        // tokens, before decoding one more.
        if (result.prompt_tokens + result.generated_tokens >= n_ctx) {
            result.stop = StopReason::ContextFull;
            break;
        }
        std::vector<llama_token> next{token};
        decode(next);
    }
    result.generation_seconds = seconds_since(generation_start);
    return result;
}

}  // namespace parlomi
