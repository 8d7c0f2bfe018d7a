// parlomi-transcribe: prints the text of an audio file, using a CTranslate2 Whisper model.
// Also the driver of the recognizer benchmarks (--timings, --max-tokens).

#include "ffmpeg_decoder.h"
#include "wav_file.h"

#include "data_paths.h"
#include "whisper_recognizer.h"

#include <whisper.h>

#include <chrono>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

namespace {

const char* kUsage = R"(usage: parlomi-transcribe FILE [options]
Prints the text spoken in FILE (16 kHz WAV directly; other formats through FFmpeg).
  --model DIR|SIZE      model folder, or a size name such as small (default small)
  --device NAME         auto, cpu, cuda, cuda:N (default auto)
  --compute-type T      int8, int8_float16, float16, float32, bfloat16, default (default int8)
  --beam-size N         beam width; 1 decodes greedily (default 5)
  --best-of N           candidates when sampling at a raised temperature (default 5)
  --language CODE       spoken language, e.g. en or de (default: detected)
  --task T              transcribe or translate (default transcribe)
  --prompt TEXT         text that precedes the first window
  --no-vad              decode the whole file, silence included
  --no-condition        do not condition a window on the previous window's text
  --timings             print load and decoding times to standard error
  --max-tokens N        stop each window after N tokens (benchmarks)
  --help                this text
)";

}  // namespace

int main(int argc, char** argv) {
    using namespace parlomi;
    std::string file, model = "small", device = "auto", compute_type = "int8";
    TranscribeOptions options;
    options.vad_filter = true;
    bool timings = false;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            auto value = [&]() -> std::string {
                if (i + 1 >= argc) {
                    throw std::runtime_error(arg + " needs a value");
                }
                return argv[++i];
            };
            if (arg == "--help" || arg == "-h") {
                std::cout << kUsage;
                return 0;
            } else if (arg == "--model") {
                model = value();
            } else if (arg == "--device") {
                device = value();
            } else if (arg == "--compute-type") {
                compute_type = value();
            } else if (arg == "--beam-size") {
                options.beam_size = std::stoi(value());
            } else if (arg == "--best-of") {
                options.best_of = std::stoi(value());
            } else if (arg == "--language") {
                options.language = value();
            } else if (arg == "--task") {
                options.task = value();
            } else if (arg == "--prompt") {
                options.initial_prompt = value();
            } else if (arg == "--no-vad") {
                options.vad_filter = false;
            } else if (arg == "--no-condition") {
                options.condition_on_previous_text = false;
            } else if (arg == "--timings") {
                timings = true;
            } else if (arg == "--max-tokens") {
                options.max_tokens_per_window = std::stoi(value());
            } else if (!arg.empty() && arg[0] == '-') {
                throw std::runtime_error("unknown option " + arg);
            } else if (file.empty()) {
                file = arg;
            } else {
                throw std::runtime_error("only one file can be given");
            }
        }
        if (file.empty()) {
            std::cerr << kUsage;
            return 2;
        }
    } catch (const std::exception& e) {
        std::cerr << "parlomi-transcribe: " << e.what() << "\n";
        return 2;
    }

    try {
        std::vector<float> samples;
        std::string wav_error;
        if (!read_wav_16k(file, samples, wav_error)) {
            samples = decode_with_ffmpeg(get_ffmpeg_path(), file);
        }
        using clock = std::chrono::steady_clock;
        const auto t0 = clock::now();
        auto recognizer =
            WhisperRecognizer::load(model, device, compute_type, get_models_path(), false);
        const auto t1 = clock::now();
        whisper_reset_timings(recognizer->engine_context());
        const auto segments = recognizer->transcribe(samples, options);
        const auto t2 = clock::now();
        std::string text;
        for (const Segment& s : segments) {
            text += s.text;
            text += ' ';
        }
        const size_t first = text.find_first_not_of(" \t\n");
        const size_t last = text.find_last_not_of(" \t\n");
        std::cout << (first == std::string::npos ? "" : text.substr(first, last - first + 1))
                  << "\n";
        if (timings) {
            std::unique_ptr<whisper_timings> t(whisper_get_timings(recognizer->engine_context()));
            const double audio_s = static_cast<double>(samples.size()) / 16000.0;
            const double decode_s = std::chrono::duration<double>(t2 - t1).count();
            std::cerr << "load_s=" << std::chrono::duration<double>(t1 - t0).count()
                      << " transcribe_s=" << decode_s << " audio_s=" << audio_s
                      << " rtf=" << (audio_s > 0 ? decode_s / audio_s : 0.0)
                      << " encode_ms=" << (t ? t->encode_ms : 0.0f)
                      << " decode_ms_per_token=" << (t ? t->decode_ms : 0.0f)
                      << " batchd_ms_per_token=" << (t ? t->batchd_ms : 0.0f)
                      << " voice_filter_ms=" << recognizer->last_timings().voice_filter_ms
                      << " encoder_total_ms=" << recognizer->last_timings().encoder_ms
                      << " encoder_passes=" << recognizer->last_timings().encoder_passes
                      << " decoder_total_ms=" << recognizer->last_timings().decoder_ms
                      << " weights=" << recognizer->info().weight_type
                      << " device=" << recognizer->info().device << "\n";
        }
    } catch (const std::exception& e) {
        std::cerr << "parlomi-transcribe: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
