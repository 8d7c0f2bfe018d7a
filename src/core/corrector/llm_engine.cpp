/*
 * Corrects or rewrites text with a local model, loading that model on first use or on request.
 * load_model_locked() reads the model path and the device from the settings, keeps a session that
 * already matches both, and otherwise loads a new one, trying the CPU when a GPU load fails.
 * correct_text() builds the prompt, runs it on the session and returns the trimmed answer, or its
 * input when something fails. One mutex guards the session together with the path and device it
 * was loaded for.
 */
#include "llm_engine.h"

#include "compute_devices.h"
#include "llama_runtime.h"
#include "llama_session.h"
#include "llm_model_location.h"
#include "logging.h"
#include "setting_readers.h"
#include "settings_schema.h"
#include "text_utils.h"

#include <exception>
#include <string_view>
#include <system_error>

namespace parlomi {

namespace {

constexpr std::uint32_t kContextTokens = 2048;
constexpr float kTemperature = 0.1f;
constexpr std::string_view kWhiteSpace = " \t\n\r\f\v";

// Empty text counts as blank too, since no character is found in it either.
bool is_blank(const std::string& text) {
    return text.find_first_not_of(kWhiteSpace) == std::string::npos;
}

}  // namespace

LLMEngine::LLMEngine() : config_(ConfigManager::instance()) {}

LLMEngine::~LLMEngine() = default;

bool LLMEngine::load_model() {
    std::lock_guard lock(mutex_);
    return load_model_locked();
}

// Expects the caller to hold mutex_, which is not recursive: correct_text() loads under the lock
// it already has, so it calls this and not load_model().
bool LLMEngine::load_model_locked() {
    try {
        if (!llama_runtime_available()) {
            log_error(
                "llama.cpp is not installed (no usable llama library); text correction is "
                "unavailable.");
            return false;
        }
        const std::filesystem::path path = llm_model_path(config_);
        std::error_code ec;
        // The error_code overload makes a path that cannot be examined count as missing instead of
        // throwing. A session loaded earlier is left in place.
        if (!std::filesystem::is_regular_file(path, ec)) {
            log_warning("LLM Model not found at: {}", path.string());
            return false;
        }
        const std::string device = setting_as_text(config_.get(setting::kComputeDevice));
        // The device is compared as the setting's text, not as the device chosen, so after a
        // fallback to the CPU the same setting still matches and the GPU is not tried again.
        if (model_ && current_model_path_ == path && current_device_ == device) {
            return true;
        }
        log_info("Loading LLM from {}...", path.string());
        // The same device choice as the speech model's.
        DeviceChoice where;
        try {
            where = choose_device(device);
        } catch (const std::exception& e) {
            where.reason = e.what();
        }
        LlamaLoadOptions options;
        options.gpu = where.handle;
        options.n_ctx = kContextTokens;
        try {
            // The earlier model keeps serving until this one is ready.
            std::unique_ptr<LlamaSession> loaded;
            try {
                loaded = LlamaSession::load(path, options);
            } catch (const std::exception& e) {
                // Already on the CPU, there is nothing left to fall back to: the outer handler
                // logs the failure and clears the state.
                if (options.gpu == nullptr) {
                    throw;
                }
                log_warning("The LLM could not load on the {} device {} ({}); loading it on the CPU.",
                            where.backend, where.label, e.what());
                options.gpu = nullptr;
                where = DeviceChoice{};
                where.reason = "the GPU failed";
                loaded = LlamaSession::load(path, options);
            }
            model_ = std::move(loaded);
            current_model_path_ = path;
            current_device_ = device;
        } catch (const std::exception& e) {
            log_error("Failed to load LLM: {}", e.what());
            // The three go together: with no session left, the next call cannot take the early
            // return and tries the load again.
            model_.reset();
            current_model_path_.reset();
            current_device_.clear();
            return false;
        }
        log_info("LLM loaded successfully.");
        log_info("The LLM runs on {} ({}).",
                 where.use_gpu ? "the " + where.backend + " device " + where.label
                               : std::string("the CPU"),
                 where.reason);
        return true;
    } catch (const std::exception& e) {
        // Only the data folders can fail here (the models folder cannot be created).
        log_error("Failed to load LLM: {}", e.what());
        return false;
    }
}

std::string LLMEngine::correct_text(const std::string& text, const std::string& mode) {
    if (is_blank(text)) {
        return text;
    }
    std::lock_guard lock(mutex_);
    // An existing session is used as it is; the path and device settings are read again only by a
    // load.
    if (!model_ && !load_model_locked()) {
        return text;
    }
    try {
        log_debug("LLM Processing ({}): '{}'", mode, text);
        const std::string& system_prompt =
            mode == kModeRewrite ? system_prompt_rewrite : system_prompt_grammar;
        CompletionOptions options;
        options.temperature = kTemperature;
        // Generation ends where the model closes its turn, and the marker itself is cut from the
        // answer.
        options.stop_text = std::string(kEndOfTurnText);
        const CompletionResult completion =
            model_->complete(build_correction_prompt(system_prompt, text), options);
        std::string result = trim(completion.text);
        log_debug("LLM Result: '{}'", result);
        return result;
    } catch (const std::exception& e) {
        log_error("LLM inference failed: {}", e.what());
        return text;
    }
}

bool LLMEngine::is_loaded() const {
    std::lock_guard lock(mutex_);
    return model_ != nullptr;
}

std::optional<std::filesystem::path> LLMEngine::current_model_path() const {
    std::lock_guard lock(mutex_);
    return current_model_path_;
}

}  // namespace parlomi
