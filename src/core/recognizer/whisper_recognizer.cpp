#include "whisper_recognizer.h"

#include "repeat_blocker.h"

#include "bpe_tokenizer.h"
#include "compute_devices.h"
#include "compute_settings.h"
#include "cpu_budget.h"
#include "ct2_config.h"
#include "ct2_model_file.h"
#include "ct2_vocabulary.h"
#include "engine_log.h"
#include "engine_model_stream.h"
#include "logging.h"
#include "prompt_budget.h"
#include "speech_detector.h"
#include "text_utils.h"
#include "whisper_layout.h"

#include <ggml-backend.h>
#include <whisper.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace parlomi {

struct WhisperRecognizer::Impl {
    ct2::WhisperConfig config;
    std::unique_ptr<BpeTokenizer> tokenizer;  // when tokenizer.json gives merges
    std::size_t max_token_bytes = 1;          // the longest vocabulary entry
    std::unique_ptr<SpeechDetector> speech_detector;
};

namespace {

// The engine quietly runs a model on the CPU when its GPU does not start; a model asked for on a
// GPU must fail instead, so that the caller can say so and choose the CPU itself.
void start_gpu(const DeviceChoice& where) {
    take_engine_errors();
    std::string why;
    ggml_backend_t backend = nullptr;
    try {
        backend = ggml_backend_dev_init(where.handle, nullptr);
    } catch (const std::exception& e) {  // the Vulkan backend throws its driver's errors
        why = e.what();
    }
    if (backend == nullptr) {
        if (why.empty()) {
            why = take_engine_errors();
        }
        throw RecognizerError("the " + where.backend + " device " + where.label +
                              " could not start" + (why.empty() ? "" : ": " + why));
    }
    ggml_backend_free(backend);
}

// The engine's own tokenizer, for a model without merges: it splits its text with a regular
// expression whose matching recurses once per character and copies the rest of the text after
// every word, so it is given one short run of whole words at a time (a word longer than a run
// goes in pieces).
std::vector<int> engine_tokenize(whisper_context* ctx, std::string_view text) {
    constexpr std::size_t kRun = 256;
    std::vector<int> ids;
    std::vector<whisper_token> buffer(kRun + 8);
    std::string run;
    const auto flush = [&] {
        if (run.empty()) {
            return;
        }
        const int n =
            whisper_tokenize(ctx, run.c_str(), buffer.data(), static_cast<int>(buffer.size()));
        ids.insert(ids.end(), buffer.begin(), buffer.begin() + std::max(n, 0));
        run.clear();
    };
    for (const std::string& word : BpeTokenizer::split_words(std::string(text))) {
        if (run.size() + word.size() > kRun) {
            flush();
        }
        for (std::size_t at = 0; at < word.size();) {
            std::size_t take = std::min(kRun, word.size() - at);
            while (at + take < word.size() &&
                   (static_cast<unsigned char>(word[at + take]) & 0xC0) == 0x80) {
                --take;  // whole UTF-8 characters
            }
            if (take == 0) {
                take = std::min(kRun, word.size() - at);
            }
            run.append(word, at, take);
            at += take;
            if (at < word.size()) {
                flush();
            }
        }
    }
    flush();
    return ids;
}

// The budget's threads, fewer when other programs keep the CPUs busy (platform::cpu_budget.h).
int thread_count() {
    double others_busy = -1.0;
    const unsigned threads = platform::compute_threads_now(&others_busy);
    if (threads < platform::compute_threads()) {
        log_info("Other programs keep {:.1f} of {} CPUs busy: {} compute threads.", others_busy,
                 platform::cpu_budget().resources.usable.size(), threads);
    }
    return static_cast<int>(threads);
}

struct FilterData {
    const ct2::WhisperConfig* config;
    int no_repeat_ngram_size = 0;
};

// The engine calls this for each beam, on several threads at once: it writes only `logits`.
void suppress_tokens(whisper_context*, whisper_state*, const whisper_token_data* tokens,
                     int n_tokens, float* logits, void* user_data) {
    const auto* filter = static_cast<const FilterData*>(user_data);
    const auto* config = filter->config;
    for (int id : config->suppress_ids) {
        logits[id] = -INFINITY;
    }
    if (n_tokens == 0) {
        for (int id : config->suppress_ids_begin) {
            logits[id] = -INFINITY;
        }
    }
    if (filter->no_repeat_ngram_size > 0 && n_tokens > 0) {
        std::vector<int> ids(static_cast<size_t>(n_tokens));
        for (int i = 0; i < n_tokens; ++i) {
            ids[static_cast<size_t>(i)] = tokens[i].id;
        }
        for (int id :
             tokens_repeating_an_ngram(ids.data(), ids.size(), filter->no_repeat_ngram_size)) {
            logits[id] = -INFINITY;
        }
    }
}

bool before_encoder_pass(whisper_context*, whisper_state*, void* user_data) {
    (*static_cast<const std::function<void()>*>(user_data))();
    return true;
}

bool cancel_raised(void* user_data) {
    return static_cast<const std::atomic<bool>*>(user_data)->load(std::memory_order_relaxed);
}

double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

}  // namespace

std::unique_ptr<WhisperRecognizer> WhisperRecognizer::load(
    const std::string& source, const std::string& device, const std::string& compute_type,
    const std::filesystem::path& download_root, bool local_files_only) {
    std::error_code ec;
    if (std::filesystem::is_directory(source, ec)) {
        return load_folder(source, device, compute_type);
    }
    if (source.empty() || source.find('/') != std::string::npos ||
        source.find('\\') != std::string::npos) {
        throw RecognizerError("model folder not found: " + source);
    }
    std::filesystem::path folder;
    try {
        folder = resolve_model_size(source, download_root, local_files_only);
    } catch (const std::exception& e) {
        throw RecognizerError(e.what());
    }
    return load_folder(folder, device, compute_type);
}

std::unique_ptr<WhisperRecognizer> WhisperRecognizer::load_folder(
    const std::filesystem::path& folder, const std::string& device,
    const std::string& compute_type) {
    install_engine_log();
    std::unique_ptr<WhisperRecognizer> recognizer(new WhisperRecognizer());
    recognizer->impl_ = std::make_unique<Impl>();
    Impl& impl = *recognizer->impl_;
    ModelInfo& info = recognizer->info_;

    DeviceChoice where;
    EngineWeightType weights;
    std::unique_ptr<ct2::ByteSource> model_bin;
    ct2::ModelFile model;
    ct2::WhisperDims dims;
    std::vector<std::string> raw_tokens;
    try {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(folder / "model.bin", ec)) {
            throw RecognizerError("model.bin is missing in " + folder.string());
        }
        model_bin = ct2::open_file_source(folder / "model.bin");
        model = ct2::read_model_file(*model_bin);
        dims = ct2::validate_whisper_model(model, *model_bin);
        impl.config = ct2::read_whisper_config(folder / "config.json", dims.n_vocab);
        ct2::Vocabulary vocabulary = ct2::read_vocabulary(folder);
        if (vocabulary.tokens.size() > static_cast<size_t>(dims.n_vocab)) {
            throw RecognizerError("the vocabulary has " + std::to_string(vocabulary.tokens.size()) +
                                  " tokens but the model only " + std::to_string(dims.n_vocab));
        }
        raw_tokens.reserve(vocabulary.tokens.size());
        for (const std::string& token : vocabulary.tokens) {
            raw_tokens.push_back(ct2::byte_level_decode(token));
            impl.max_token_bytes = std::max(impl.max_token_bytes, raw_tokens.back().size());
        }
        if (!vocabulary.merges.empty()) {
            impl.tokenizer = std::make_unique<BpeTokenizer>(vocabulary);
        }
        weights = weight_type_for(compute_type, model.get("decoder/embeddings/weight").dtype);
        where = choose_device(device);
    } catch (const RecognizerError&) {
        throw;
    } catch (const std::exception& e) {
        throw RecognizerError(e.what());
    }

    EngineModelStream stream(*model_bin, model, dims, std::move(raw_tokens), weights);
    if (where.use_gpu) {
        start_gpu(where);
    }
    whisper_model_loader loader = stream.loader();
    whisper_context_params cparams = whisper_context_default_params();
    cparams.use_gpu = where.use_gpu;
    cparams.gpu_device = where.gpu_index;
    // Flash attention: with our engine patch it attends only to the encoder's real positions
    // (not the padding of its caches), so it computes what the plain path does, faster.
    // On Vulkan the engine's flash attention crashes in a beam search that follows the
    // language detection (its own program does the same), so the plain path runs there; with
    // the float32 sums it asks for, it matches the reference as closely.
    cparams.flash_attn = where.backend != "Vulkan";
    take_engine_errors();
    recognizer->ctx_ = whisper_init_with_params(&loader, cparams);
    if (recognizer->ctx_ == nullptr) {
        std::string why = !stream.error().empty() ? stream.error() : take_engine_errors();
        // On a GPU the cause is most likely the device (its memory, its driver).
        throw RecognizerError("the whisper engine could not load the model in " + folder.string() +
                              (where.use_gpu ? " on the " + where.backend + " device " + where.label
                                             : std::string()) +
                              (why.empty() ? "" : ": " + why));
    }

    info.n_vocab = dims.n_vocab;
    info.n_state = dims.n_state;
    info.n_audio_layer = dims.n_audio_layer;
    info.n_text_layer = dims.n_text_layer;
    info.n_mels = dims.n_mels;
    info.multilingual = dims.multilingual();
    info.weight_type = engine_weight_type_name(weights);
    info.device = where.label;
    info.backend = where.backend;
    info.device_reason = where.reason;
    return recognizer;
}

WhisperRecognizer::~WhisperRecognizer() {
    if (ctx_ != nullptr) {
        whisper_free(ctx_);
    }
}

void WhisperRecognizer::warm_up(const TranscribeOptions& like) {
    TranscribeOptions options = like;
    options.vad_filter = false;  // silence would leave nothing to decode
    options.initial_prompt.reset();
    options.max_tokens_per_window = 4;
    // The encoder runs over the whole window: a pass with a shortened audio context leaves the
    // engine's state so that the next full transcription decodes garbage ("A A A A" for a
    // sentence; the application and parlomi-transcribe then disagree).
    options.on_encoder_pass = nullptr;
    const std::vector<float> silence(16000, 0.0f);
    transcribe(silence, options);
}

TranscriptionTimings WhisperRecognizer::last_timings() const {
    std::lock_guard lock(mutex_);
    return timings_;
}

std::vector<Segment> WhisperRecognizer::transcribe(const std::vector<float>& samples,
                                                   const TranscribeOptions& options) {
    last_language_.clear();
    std::lock_guard lock(mutex_);
    const auto started = std::chrono::steady_clock::now();
    auto cancelled = [&] { return options.cancel && options.cancel->load(); };
    if (cancelled()) {
        throw TranscriptionCancelled();
    }
    const std::string task = lower(options.task);
    if (task != "transcribe" && task != "translate") {
        throw RecognizerError("unsupported task '" + options.task + "'");
    }
    const int beam = std::clamp(options.beam_size, 1, kMaxDecoders);
    const int best_of = std::clamp(options.best_of, 1, kMaxDecoders);

    std::string language;
    if (info_.multilingual && options.language && !options.language->empty() &&
        lower(*options.language) != "auto") {
        language = lower(*options.language);
        if (whisper_lang_id(language.c_str()) < 0) {
            throw RecognizerError("unknown language code '" + *options.language + "'");
        }
    }

    // Only speech is decoded when the filter is on: the spans are joined, in order.
    std::vector<float> speech;
    const std::vector<float>* audio = &samples;
    std::vector<SpeechSpan> spans;
    double voice_filter_ms = 0;
    if (options.vad_filter) {
        const auto filter_started = std::chrono::steady_clock::now();
        if (!impl_->speech_detector) {
            impl_->speech_detector = std::make_unique<SpeechDetector>();
        }
        spans = impl_->speech_detector->detect(samples, options.vad_min_silence_ms);
        if (spans.empty()) {
            return {};
        }
        for (const SpeechSpan& span : spans) {
            speech.insert(speech.end(), samples.begin() + static_cast<std::ptrdiff_t>(span.begin),
                          samples.begin() + static_cast<std::ptrdiff_t>(span.end));
        }
        audio = &speech;
        voice_filter_ms = ms_since(filter_started);
    }
    if (audio->empty()) {
        return {};
    }
    if (cancelled()) {
        throw TranscriptionCancelled();
    }

    whisper_full_params p = whisper_full_default_params(beam > 1 ? WHISPER_SAMPLING_BEAM_SEARCH
                                                                 : WHISPER_SAMPLING_GREEDY);
    p.n_threads = options.threads > 0 ? options.threads : thread_count();
    p.translate = info_.multilingual && task == "translate";
    // Each transcription stands alone: the engine would otherwise keep the previous call's text
    // as the prompt of this one. Within the audio, windows are conditioned on the earlier
    // windows' text unless that is turned off (then only an initial prompt is given).
    p.no_context = true;
    // Without conditioning no window sees an earlier one's text, and the initial prompt goes
    // to the first window only (an engine patch).
    p.no_text_carry = !options.condition_on_previous_text;
    p.no_timestamps = options.without_timestamps;
    p.print_special = false;
    p.print_progress = false;
    p.print_realtime = false;
    p.print_timestamps = false;
    p.language = info_.multilingual ? (language.empty() ? nullptr : language.c_str()) : "en";
    p.detect_language = false;
    p.suppress_blank = true;
    p.suppress_nst = false;
    p.temperature = 0.0f;
    p.temperature_inc = 0.2f;
    p.entropy_thold = 2.4f;
    p.logprob_thold = -1.0f;
    p.no_speech_thold = 0.6f;
    p.greedy.best_of = best_of;
    p.beam_search.beam_size = beam;
    p.max_tokens = options.max_tokens_per_window;
    if (options.max_tokens_per_window > 0) {
        p.temperature_inc = 0.0f;  // a fixed amount of work per window
    }
    FilterData filter{&impl_->config, options.no_repeat_ngram_size};
    p.logits_filter_callback = suppress_tokens;
    p.logits_filter_callback_user_data = &filter;

    std::vector<whisper_token> prompt_tokens;
    if (options.initial_prompt && !options.initial_prompt->empty()) {
        // The decoder keeps the last tokens that fit half its text context (less the token
        // that announces them): only the text that can make those is tokenized.
        const auto budget = static_cast<std::size_t>(std::max(whisper_n_text_ctx(ctx_) / 2 - 1, 1));
        const std::string_view tail =
            prompt_tail(*options.initial_prompt, budget, impl_->max_token_bytes);
        std::vector<int> ids = impl_->tokenizer ? impl_->tokenizer->encode(std::string(tail))
                                                : engine_tokenize(ctx_, tail);
        ids = last_tokens(std::move(ids), budget);
        prompt_tokens.assign(ids.begin(), ids.end());
        if (!prompt_tokens.empty()) {
            p.prompt_tokens = prompt_tokens.data();
            p.prompt_n_tokens = static_cast<int>(prompt_tokens.size());
        }
    }

    if (options.on_encoder_pass) {
        p.encoder_begin_callback = before_encoder_pass;
        p.encoder_begin_callback_user_data =
            const_cast<std::function<void()>*>(&options.on_encoder_pass);
    }
    if (options.cancel) {
        p.abort_callback = cancel_raised;
        p.abort_callback_user_data = const_cast<std::atomic<bool>*>(options.cancel.get());
    }

    take_engine_errors();
    whisper_reset_timings(ctx_);
    const int rc = whisper_full(ctx_, p, audio->data(), static_cast<int>(audio->size()));
    if (cancelled()) {
        take_engine_errors();
        throw TranscriptionCancelled();
    }
    const EngineTimings engine = read_engine_timings(ctx_);
    timings_.voice_filter_ms = voice_filter_ms;
    timings_.features_ms = engine.mel_ms;
    timings_.encoder_ms = engine.encode_ms;
    timings_.decoder_ms = engine.decode_ms + engine.batchd_ms + engine.prompt_ms + engine.sample_ms;
    timings_.encoder_passes = engine.encode_runs;
    timings_.long_prompt_tokens = engine.prompt_tokens;
    timings_.threads = p.n_threads;
    timings_.total_ms = ms_since(started);
    if (rc == 0) {
        const int language_id = whisper_full_lang_id(ctx_);
        const char* code = language_id >= 0 ? whisper_lang_str(language_id) : nullptr;
        last_language_ = code != nullptr ? code : "";
    }
    if (rc != 0) {
        const std::string why = take_engine_errors();
        throw RecognizerError("decoding failed (engine code " + std::to_string(rc) + ")" +
                              (why.empty() ? "" : ": " + why));
    }

    std::vector<Segment> segments;
    const int n = whisper_full_n_segments(ctx_);
    for (int i = 0; i < n; ++i) {
        Segment s;
        s.text = whisper_full_get_segment_text(ctx_, i);
        s.start = static_cast<double>(whisper_full_get_segment_t0(ctx_, i)) / 100.0;
        s.end = static_cast<double>(whisper_full_get_segment_t1(ctx_, i)) / 100.0;
        segments.push_back(std::move(s));
    }
    return segments;
}

}  // namespace parlomi
