/*
 * Keeps one speech model in step with the settings and runs recordings through it. A transcription
 * first stops a running warm-up, then takes the main lock, loads a model if there is none, builds
 * its options from the settings, and joins and corrects the decoded segments. Load errors are
 * sorted by type and text: a GPU failure leads to a second try on the CPU, a damaged hub copy is
 * deleted, and a failed fetch touches nothing on disk. Methods ending in _locked expect the caller
 * to hold the main lock already, while the warm-up's stop flag has a small lock of its own.
 */
#include "whisper_transcriber.h"

#include "text_rules.h"

#include "cpu_budget.h"
#include "data_paths.h"
#include "engine_backends.h"
#include "fetch_error.h"
#include "logging.h"
#include "model_names.h"
#include "model_presence.h"
#include "setting_readers.h"
#include "settings_schema.h"
#include "text_utils.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <initializer_list>
#include <system_error>

namespace parlomi {

namespace fs = std::filesystem;

namespace {

// What the caller of transcribe() gets when no model could be loaded; the detailed error goes to
// the log through fail_load().
constexpr const char* kLoadFailedReason =
    "Model failed to load. Please check Settings -> Model Info.";

// Only the text is lowered, so the words passed in must be lower case themselves.
bool mentions_any(const std::string& text, std::initializer_list<const char*> words) {
    const std::string lowered = lower(text);
    return std::any_of(words.begin(), words.end(),
                       [&](const char* word) { return lowered.find(word) != std::string::npos; });
}

// Errors that mean the GPU (its driver or runtime libraries) could not start.
bool is_gpu_failure(const std::string& error) {
    // A plain substring test: "No suitable device found" counts as a GPU failure because it
    // contains "device".
    return mentions_any(error, {"cublas", "cudnn", "library", "device"});
}

// Errors that mean the model folder itself is damaged.
bool is_corrupt_model(const std::string& error) {
    return mentions_any(error, {"vocabulary", "tokenizer", "config.json"});
}

const char* python_bool(bool value) {
    return value ? "True" : "False";
}

}  // namespace

// The empty path makes models_folder() ask for the process's folder at each call.
WhisperTranscriber::WhisperTranscriber()
    : WhisperTranscriber(ConfigManager::instance(), fs::path(), load_whisper_model) {}

WhisperTranscriber::WhisperTranscriber(ConfigManager& config, fs::path models_folder,
                                       SpeechModelLoader loader)
    : config_(config), models_folder_(std::move(models_folder)), loader_(std::move(loader)) {
    // Other loads by size name (through the recognizer directly) find the hub cache too.
    register_model_hub_resolver();
}

// Creates a given folder when it is missing and throws when that fails. Callers rely on catching
// this: a load ends as a failed load, and model_exists() answers false.
fs::path WhisperTranscriber::models_folder() const {
    if (models_folder_.empty()) {
        return get_models_path();
    }
    fs::create_directories(models_folder_);
    return models_folder_;
}

void WhisperTranscriber::load_model() {
    std::lock_guard lock(mutex_);
    load_model_locked();
}

std::unique_ptr<SpeechModel> WhisperTranscriber::build(const std::string& source,
                                                       const std::string& device,
                                                       const std::string& compute_type,
                                                       bool local_files_only) {
    return loader_(source, device, compute_type, models_folder(), local_files_only);
}

// The caller must hold mutex_. It is not recursive, so transcribe(), which already holds it, has
// to call this and not load_model().
void WhisperTranscriber::load_model_locked() {
    const std::string size = setting_as_text(config_.get("model_size"));
    const std::string device = setting_as_text(config_.get("compute_device"));
    const std::string compute_type = setting_as_text(config_.get("compute_type"));
    // model_ is tested first because a failed load drops the model but leaves the recorded size,
    // device and type as they were; matching names alone do not prove that a model is there.
    if (model_ && current_model_size_ == size && current_compute_device_ == device &&
        current_compute_type_ == compute_type) {
        return;
    }
    log_info("Loading Model: {} on {} ({})...", size, device, compute_type);

    // The size becomes part of folder names that may be deleted: nothing is looked up,
    // fetched or removed for a size that is not a plain name.
    if (!is_valid_model_size(size)) {
        fail_load(size, "invalid model size '" + size + "': a size is a plain name such as small",
                  false);
        return;
    }

    std::unique_ptr<SpeechModel> built;
    bool fell_back = false;
    try {
        const fs::path local = models_folder() / local_model_folder_name(size);
        std::error_code ec;
        // With the error code, a folder that cannot be examined counts as absent instead of
        // throwing; the size name is then passed on and fetching is allowed.
        const bool use_local = fs::exists(local, ec);  // complete or not; then offline
        const std::string source = use_local ? local.string() : size;
        try {
            built = build(source, device, compute_type, use_local);
        } catch (const ModelFetchError&) {
            // Passed on before the general handler can see it: a fetch error whose text happens to
            // contain "library" or "device" would otherwise switch the user's setting to the CPU.
            throw;
        } catch (const std::exception& e) {
            if (!is_gpu_failure(e.what())) {
                throw;
            }
            log_warning("CUDA Init Failed ({}). Falling back to CPU...", e.what());
            // The setting is changed before the second build, so it stays "cpu" even if that build
            // fails too. An exception from the second build goes to the outer handlers and ends as
            // a failed load.
            config_.set("compute_device", "cpu");
            built = build(source, "cpu", "int8", use_local);
            fell_back = true;
        }
    } catch (const ModelFetchError& e) {
        // A failed fetch says nothing about the GPU or the model files on disk.
        fail_load(size, e.what(), false);
        return;
    } catch (const std::exception& e) {
        // The one path that may delete files: fail_load() still checks the text for signs of a
        // damaged model before it removes anything.
        fail_load(size, e.what(), true);
        return;
    } catch (...) {
        fail_load(size, "unknown error", false);
        return;
    }

    model_ = std::move(built);  // the previous model (if any) is released only now
    current_model_size_ = size;
    // After a fallback this holds the type from the settings, not the "int8" that was built.
    // Together with the device recorded as "cpu", it matches the changed settings, so the next
    // load_model() finds nothing to do instead of loading again.
    current_compute_type_ = compute_type;
    current_compute_device_ = fell_back ? std::string("cpu") : device;
    log_info("Model loaded successfully.");
    if (const std::string where = model_->placement(); !where.empty()) {
        log_info("The speech model runs on {}.", where);
    }
    log_info("CPU budget: {}.", platform::cpu_budget().describe());
    log_info("CPU code: {}.", cpu_code_description());
}

// Drops the previous model as well, even if it worked, so that is_loaded() tells the caller that
// the model the settings ask for is not there.
void WhisperTranscriber::fail_load(const std::string& size, const std::string& error,
                                   bool may_be_corrupt) {
    log_error("Failed to load model: {}", error);
    model_.reset();
    if (may_be_corrupt && is_corrupt_model(error)) {
        delete_corrupt_model(size, error);
    }
}

void WhisperTranscriber::delete_corrupt_model(const std::string& size, const std::string& error) {
    // Checked here too, right before the size becomes part of a path given to remove_all, so the
    // rule holds whoever calls this.
    if (!is_valid_model_size(size)) {
        return;
    }
    try {
        const fs::path folder = models_folder();
        const fs::path local = folder / local_model_folder_name(size);
        const fs::path hub = folder / hub_cache_folder_name(size);
        // The local model folder is the user's own (a fetch only ever writes the hub cache):
        // it is never deleted, whatever failed in it; the user hears which file to mend. The
        // hub cache is ours, so a copy there that does not load is removed and fetched again.
        if (fs::exists(local)) {
            log_error(
                "The model folder {} is kept as it is (it is not a download of Parlomi's): "
                "mend or replace the file named here: {}",
                local.string(), error);
        } else if (fs::exists(hub)) {
            log_warning("Corrupt model detected on load. Attempting to delete and reset...");
            fs::remove_all(hub);
            log_info("Deleted corrupt HF model at {}", hub.string());
        }
    } catch (const std::exception& e) {
        // A removal that fails is only logged. The load has already been reported as failed, and
        // load_model() must not throw.
        log_error("Failed to delete corrupt model: {}", e.what());
    }
}

// Checks the disk first because load_model() would try to fetch a missing model. The result comes
// from is_loaded(), as a failed load shows itself only there.
bool WhisperTranscriber::load_model_if_downloaded() {
    const std::string size = read_text(config_, setting::kModelSize);
    if (!model_exists(size)) {
        log_info("Model {} is not downloaded; it loads once it is.", size);
        return false;
    }
    load_model();
    return is_loaded();
}

// `log_dispatch` is false for the warm-up, which keeps its pass from looking like a real
// transcription in the log.
TranscribeOptions WhisperTranscriber::options_from_settings(bool is_file,
                                                            const std::optional<std::string>& task,
                                                            bool log_dispatch) {
    // Cut to what the engine can run here, so that the log tells the width actually used.
    int beam =
        std::clamp(setting_as_whole_number(config_.get("beam_size"), "beam_size"), 1, kMaxDecoders);
    // An exception from reading the beam size or this value is not caught here: it ends
    // transcribe() as a failure and warm_up() with false.
    const int best_of =
        std::clamp(setting_as_whole_number(config_.get("best_of"), "best_of"), 1, kMaxDecoders);
    const bool vad = !is_file && setting_as_flag(config_.get("vad_filter"));

    std::optional<std::string> invalid_task;
    const std::string chosen_task = choose_task(task, config_.get("task"), invalid_task);
    if (invalid_task && log_dispatch) {
        log_warning("Invalid task '{}' detected. Defaulting to 'transcribe'.", *invalid_task);
    }
    const std::string language_setting = setting_as_text(config_.get("language"));
    std::optional<std::string> language;
    // Both an empty setting and "auto" leave the language unset; the one actually decoded is read
    // from the model afterwards.
    if (!language_setting.empty() && language_setting != "auto") {
        language = language_setting;
    }
    bool conditioning = setting_as_flag(config_.get("condition_on_previous_text"));
    // initial_prompt and the dictionary's words; built afresh for each transcription, so
    // nothing of one dictation's prompt is carried into the next.
    std::string prompt = recognition_prompt(config_);

    // Translation overrides some settings: no conditioning on earlier text, and a beam of at least
    // 5. A width of 2 becomes 5, while 6 stays 6.
    if (chosen_task == "translate") {
        conditioning = false;
        if (beam < 5) {
            beam = 5;
            if (log_dispatch) {
                log_info("Forcing beam_size=5 for Translation task.");
            }
        }
        // Used only when neither the initial prompt nor the dictionary gave any text, so the
        // user's own words are not replaced.
        if (prompt.empty()) {
            prompt = "Translate this to English.";
        }
    }
    if (log_dispatch) {
        log_info("Model Dispatch: Task='{}', Language='{}', ConditionPrev={}, Beam={}", chosen_task,
                 language.value_or("None"), python_bool(conditioning), beam);
    }

    TranscribeOptions options;
    options.beam_size = beam;
    options.best_of = best_of;
    options.vad_filter = vad;
    options.vad_min_silence_ms = 500;
    options.task = chosen_task;
    options.condition_on_previous_text = conditioning;
    options.without_timestamps = true;
    if (!prompt.empty()) {
        options.initial_prompt = prompt;
    }
    options.language = language;
    // A tuning knob: a value that is not a whole number leaves repeats unblocked.
    try {
        // A negative number becomes 0 as well, the same as no blocking.
        options.no_repeat_ngram_size = std::max(
            0,
            setting_as_whole_number(config_.get("no_repeat_ngram_size"), "no_repeat_ngram_size"));
    } catch (const std::invalid_argument&) {
        options.no_repeat_ngram_size = 0;
    }
    return options;
}

TranscriptionResult WhisperTranscriber::transcribe(
    const std::vector<float>& audio_data, bool is_file, const std::optional<std::string>& task,
    std::shared_ptr<const std::atomic<bool>> cancel) {
    // Tested before anything else, so a request that was already cancelled neither stops a warm-up
    // nor waits for the lock.
    if (cancel && *cancel) {
        return TranscriptionResult::cancelled();
    }
    yield_warm_up();  // a dictation goes first
    try {
        // Held until the result is ready, so no other thread can unload or replace the model while
        // it decodes.
        std::lock_guard lock(mutex_);
        log_info("Starting transcription... (is_file={}, task={})", python_bool(is_file),
                 task ? *task : std::string("None"));
        // A model that is already loaded is used as it is; comparing it with the settings is left
        // to load_model().
        if (!model_) {
            load_model_locked();
            if (!model_) {
                return TranscriptionResult::failure(kLoadFailedReason);
            }
        }
        try {
            TranscribeOptions options = options_from_settings(is_file, task, true);
            options.cancel = std::move(cancel);

            std::string joined;
            for (const Segment& segment : model_->transcribe(audio_data, options)) {
                // Segments "One." and "Two." give "One. Two. "; the trim below takes off the last
                // space before the dictionary is applied.
                joined += segment.text;
                joined += ' ';
            }
            const std::string text = apply_dictionary(config_, trim(joined));
            // Must be read before the unload below, which destroys the model that knows the
            // answer.
            const std::string spoken_language = model_->last_language();

            if (setting_as_flag(config_.get("unload_models_after_use"))) {
                unload_model_locked();
            }
            log_debug("Final Transcription Output: '{}'", text);
            return TranscriptionResult::transcript(text, spoken_language);
        } catch (const TranscriptionCancelled&) {
            // Handled apart from other exceptions so that the caller can tell a stop it asked for
            // from a failure: here both ok() and failed() are false.
            log_info("Transcription cancelled.");
            return TranscriptionResult::cancelled();
        } catch (const std::exception& e) {
            log_error("Transcription failed: {}", e.what());
            return TranscriptionResult::failure(e.what());
        }
    } catch (const std::exception& e) {
        // Only reachable when logging or locking itself fails.
        return TranscriptionResult::failure(e.what());
    } catch (...) {
        return TranscriptionResult::failure("unknown error");
    }
}

bool WhisperTranscriber::warm_up() {
    auto stop = std::make_shared<std::atomic<bool>>(false);
    // Withdraws the stop flag once the pass has ended, whether it succeeded, was stopped or
    // failed, so that yield_warm_up() finds nothing to stop.
    auto finished = [this] {
        std::lock_guard stop_lock(warm_up_mutex_);
        warm_up_stop_.reset();
    };
    try {
        std::lock_guard lock(mutex_);
        if (!model_) {
            return false;
        }
        {
            // The flag is published only once mutex_ is held and a model is present. The small
            // lock is released again at once; holding it during the pass would block
            // yield_warm_up(), the very call meant to end the pass.
            std::lock_guard stop_lock(warm_up_mutex_);
            warm_up_stop_ = stop;
        }
        const auto started = std::chrono::steady_clock::now();
        TranscribeOptions options = options_from_settings(false, std::nullopt, false);
        options.vad_filter = false;  // the pass is over silence: the decoder must run
        options.cancel = stop;
        model_->warm_up(options);
        finished();
        log_info("Model warmed up in {:.2f}s.",
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        return true;
    } catch (const TranscriptionCancelled&) {
        finished();
        log_info("Model warm-up stopped: a dictation goes first.");
        return false;
    } catch (const std::exception& e) {
        finished();
        log_warning("Model warm-up failed: {}", e.what());
        return false;
    }
}

// Takes only the small lock and never mutex_, which warm_up() holds for its whole pass. For the
// same reason transcribe() calls this before it locks mutex_; the other way round it would wait
// for the full pass.
void WhisperTranscriber::yield_warm_up() {
    std::lock_guard stop_lock(warm_up_mutex_);
    if (warm_up_stop_) {
        *warm_up_stop_ = true;
    }
}

bool WhisperTranscriber::model_exists(const std::string& size) const {
    try {
        return model_present(models_folder(), size);
    } catch (const std::exception&) {
        return false;  // no models folder: nothing is downloaded
    }
}

void WhisperTranscriber::unload_model() {
    std::lock_guard lock(mutex_);
    unload_model_locked();
}

void WhisperTranscriber::unload_model_locked() {
    // Releasing the model frees its engine context, and with it every buffer that the engine
    // held on the GPU; the engine keeps no separate GPU cache.
    model_.reset();
    // Only the size is cleared; device and type still tell the values of the last load.
    current_model_size_.reset();
    log_info("Whisper Model unloaded (Low VRAM Mode).");
}

// Like the getters below, this waits for mutex_, so it blocks while a load or a transcription is
// running.
bool WhisperTranscriber::is_loaded() const {
    std::lock_guard lock(mutex_);
    return model_ != nullptr;
}

std::optional<std::string> WhisperTranscriber::current_model_size() const {
    std::lock_guard lock(mutex_);
    return current_model_size_;
}

std::optional<std::string> WhisperTranscriber::current_compute_device() const {
    std::lock_guard lock(mutex_);
    return current_compute_device_;
}

std::optional<std::string> WhisperTranscriber::current_compute_type() const {
    std::lock_guard lock(mutex_);
    return current_compute_type_;
}

std::string WhisperTranscriber::current_device_label() const {
    std::lock_guard lock(mutex_);
    return model_ ? model_->device_label() : std::string();
}

}  // namespace parlomi
