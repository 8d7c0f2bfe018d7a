// engine_probe: runs the whisper engine on a CTranslate2 model (loaded through our stream) and
// writes what the reference forward pass is compared with: the log-mel features, the encoder
// output, the logits of the first decoding steps and 20 greedily decoded token ids.
//
// The engine keeps its features and encoder output private, so this program compiles the
// engine's own source (unchanged) into itself to read them; it links ggml but not libwhisper.
//
// usage: engine_probe MODEL_DIR COMPUTE_TYPE AUDIO.f32 OUT_DIR [flash|plain] [cpu|gpu]
//   the attention path: flash (the default, as the recognizer runs it) or the plain one;
//   the device: the CPU (the default) or the engine's first GPU device, which must then run the
//   model (the engine would otherwise quietly fall back to the CPU)

#include PARLOMI_WHISPER_SOURCE

#include "compute_settings.h"
#include "ct2_model_file.h"
#include "ct2_vocabulary.h"
#include "engine_backends.h"
#include "engine_model_stream.h"
#include "whisper_layout.h"

#include <fstream>
#include <iostream>

namespace {

constexpr int kLogitSteps = 3;
constexpr int kGreedyTokens = 20;

void write_floats(const std::filesystem::path& file, const float* data, size_t n) {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(n * sizeof(float)));
}

void quiet(ggml_log_level level, const char* text, void*) {
    if (level == GGML_LOG_LEVEL_ERROR) {
        std::cerr << text;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string attention = argc >= 6 ? argv[5] : "flash";
    const std::string device = argc >= 7 ? argv[6] : "cpu";
    if (argc < 5 || argc > 7 || (attention != "flash" && attention != "plain") ||
        (device != "cpu" && device != "gpu")) {
        std::cerr << "usage: engine_probe MODEL_DIR COMPUTE_TYPE AUDIO.f32 OUT_DIR [flash|plain] "
                     "[cpu|gpu]\n";
        return 2;
    }
    const std::filesystem::path folder = argv[1], audio_file = argv[3], out = argv[4];
    whisper_log_set(quiet, nullptr);
    try {
        auto source = parlomi::ct2::open_file_source(folder / "model.bin");
        const auto model = parlomi::ct2::read_model_file(*source);
        const auto dims = parlomi::ct2::validate_whisper_model(model, *source);
        std::vector<std::string> raw;
        for (const auto& token : parlomi::ct2::read_vocabulary(folder).tokens) {
            raw.push_back(parlomi::ct2::byte_level_decode(token));
        }
        const auto weights =
            parlomi::weight_type_for(argv[2], model.get("decoder/embeddings/weight").dtype);
        parlomi::EngineModelStream stream(*source, model, dims, std::move(raw), weights);
        whisper_model_loader loader = stream.loader();
        whisper_context_params cparams = whisper_context_default_params();
        cparams.use_gpu = device == "gpu";
        cparams.flash_attn = attention == "flash";
        parlomi::load_engine_backends();  // a portable build: the backends are modules
        whisper_context* ctx = whisper_init_with_params(&loader, cparams);
        if (ctx == nullptr) {
            std::cerr << "engine_probe: load failed " << stream.error() << "\n";
            return 1;
        }
        const std::string first_backend = ggml_backend_name(ctx->state->backends.front());
        std::cout << "engine_probe: runs on " << first_backend << "\n";
        if (cparams.use_gpu && ggml_backend_dev_type(ggml_backend_get_device(
                                   ctx->state->backends.front())) == GGML_BACKEND_DEVICE_TYPE_CPU) {
            std::cerr << "engine_probe: no GPU device runs the model\n";
            return 1;
        }

        std::ifstream in(audio_file, std::ios::binary | std::ios::ate);
        std::vector<float> samples(static_cast<size_t>(in.tellg()) / sizeof(float));
        in.seekg(0);
        in.read(reinterpret_cast<char*>(samples.data()),
                static_cast<std::streamsize>(samples.size() * sizeof(float)));

        const int threads = 2;
        if (whisper_pcm_to_mel(ctx, samples.data(), static_cast<int>(samples.size()), threads) !=
                0 ||
            whisper_encode(ctx, 0, threads) != 0) {
            std::cerr << "engine_probe: encoding failed\n";
            return 1;
        }
        const whisper_mel& mel = ctx->state->mel;
        std::filesystem::create_directories(out);
        // Features as [n_mel][3000] (the window the encoder sees).
        std::vector<float> window(static_cast<size_t>(mel.n_mel) * 3000, 0.0f);
        for (int m = 0; m < mel.n_mel; ++m) {
            for (int t = 0; t < std::min(3000, mel.n_len); ++t) {
                window[static_cast<size_t>(m) * 3000 + t] =
                    mel.data[static_cast<size_t>(m) * mel.n_len + t];
            }
        }
        write_floats(out / "mel.f32", window.data(), window.size());
        ggml_tensor* enc = ctx->state->embd_enc;
        std::vector<float> encoded(ggml_nelements(enc));
        ggml_backend_tensor_get(enc, encoded.data(), 0, ggml_nbytes(enc));
        write_floats(out / "encoder.f32", encoded.data(), encoded.size());

        const int n_vocab = whisper_n_vocab(ctx);
        std::vector<whisper_token> prompt = {whisper_token_sot(ctx)};
        if (whisper_is_multilingual(ctx)) {
            prompt.push_back(whisper_token_lang(ctx, 0));  // en
            prompt.push_back(whisper_token_transcribe(ctx));
        }
        prompt.push_back(whisper_token_not(ctx));
        std::vector<float> logits;
        std::vector<int32_t> tokens;
        std::vector<whisper_token> step = prompt;
        int n_past = 0;
        for (int i = 0; i < kGreedyTokens; ++i) {
            if (whisper_decode(ctx, step.data(), static_cast<int>(step.size()), n_past, threads) !=
                0) {
                std::cerr << "engine_probe: decoding failed\n";
                return 1;
            }
            n_past += static_cast<int>(step.size());
            const float* last =
                whisper_get_logits(ctx) + static_cast<size_t>(step.size() - 1) * n_vocab;
            if (i < kLogitSteps) {
                logits.insert(logits.end(), last, last + n_vocab);
            }
            const int next = static_cast<int>(std::max_element(last, last + n_vocab) - last);
            tokens.push_back(next);
            step = {next};
        }
        write_floats(out / "logits.f32", logits.data(), logits.size());
        std::ofstream(out / "tokens.txt") << [&] {
            std::string s;
            for (int t : tokens)
                s += std::to_string(t) + " ";
            return s;
        }() << "\n";
        std::ofstream(out / "prompt.txt") << [&] {
            std::string s;
            for (int t : prompt)
                s += std::to_string(t) + " ";
            return s;
        }() << "\n";
        whisper_free(ctx);
    } catch (const std::exception& e) {
        std::cerr << "engine_probe: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
