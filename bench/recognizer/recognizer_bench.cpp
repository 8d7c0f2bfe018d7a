// Recognizer benchmarks (figures, not tests):
//  - load: seconds (wall and processor time) to load float16 folders with compute type int8, and
//    the ratio to the engine loading the same weights from its native model file;
//  - transcription: real-time factor of 5 s and 30 s of audio, greedy and beam 5, with encoder
//    time and per-token decoder time, next to the engine's own command-line program on the same
//    native weights, the same audio (16-bit WAV) and the same options. Random weights would
//    decode an unpredictable number of tokens, so the models carry a planted text (the writer's
//    deterministic decoder chain) of a fixed number of tokens: both decode exactly that many
//    steps, whatever the audio (the token counts are printed);
//  - peak memory (VmHWM) of a process that loads the small shape with int8, and of one that
//    loads the same weights natively;
//  - dictation (small shape only): a 5 s spoken sentence (espeak-ng) transcribed as the
//    application does by default (int8, beam 5, voice filter on, language detected): the time
//    from the call to the text with its breakdown (voice filter, features, encoder, decoding,
//    and what the language detection adds over a given language); language detected ÷ given;
//    the first ÷ the third transcription of a freshly loaded model, without and with the
//    warm-up pass;
//  - arithmetic (small shape only): the encoder time and the whole transcription of that
//    sentence (language given) for each weight type (int8, float16, bfloat16, float32, side by
//    side at the CPU budget's thread count), and for int8 with 1, 2, 4, 8 and 16 threads;
//  - busy: the 5 s beam-5 transcription of each shape alone and beside one busy loop per CPU
//    the process may use (another program that keeps every core busy), and their ratio; a fair
//    share of the processors would make it 2.
// Runs of ours and of the engine alternate (A B A B) and medians are printed, because the
// machine may be busy; the load average is printed before and after.
//
// Environment: PARLOMI_BENCH_SHAPES (default "tiny,base,small"), PARLOMI_BENCH_REPEATS (3),
// PARLOMI_BENCH_STEPS (decoder steps, i.e. tokens of the planted text, 32), PARLOMI_BENCH_PARTS
// (any of "load,memory,transcribe,dictation,arithmetic,busy"; default all), PARLOMI_WHISPER_CLI (the engine's
// program; default the one built by the target engine-whisper-cli, which the normal build leaves
// out).

#include "cpu_budget.h"
#include "ct2_whisper_writer.h"
#include "temp_folder.h"
#include "whisper_recognizer.h"

#include "ct2_model_file.h"
#include "ct2_vocabulary.h"
#include "engine_model_stream.h"
#include "whisper_layout.h"

#include <whisper.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace parlomi;
namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

std::string env(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? v : fallback;
}

double seconds_since(clock_type::time_point t) {
    return std::chrono::duration<double>(clock_type::now() - t).count();
}

double cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

long status_kb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0) {
            return std::atol(line.c_str() + std::strlen(key) + 1);
        }
    }
    return -1;
}

double minimum(const std::vector<double>& v) {
    return v.empty() ? -1 : *std::min_element(v.begin(), v.end());
}

// Ratio of two figures; none when either is missing.
double ratio(double ours, double engine) {
    return ours > 0 && engine > 0 ? ours / engine : -1;
}

double median(std::vector<double> v) {
    if (v.empty()) {
        return -1;
    }
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

// A gliding tone, quantised to 16 bits as the WAV file the engine's program reads holds it.
std::vector<float> test_audio(double seconds) {
    std::vector<float> v(static_cast<size_t>(seconds * 16000));
    for (size_t i = 0; i < v.size(); ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        const double x = 0.3 * std::sin(2 * M_PI * (200 + 40 * std::sin(t)) * t);
        v[i] = static_cast<float>(std::lround(x * 32767)) / 32768.0f;
    }
    return v;
}

void write_wav(const fs::path& file, const std::vector<float>& samples) {
    std::ofstream out(file, std::ios::binary);
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const auto bytes = static_cast<uint32_t>(samples.size() * 2);
    out.write("RIFF", 4);
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(16000);
    u32(32000);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(bytes);
    for (float s : samples) {
        u16(static_cast<uint16_t>(static_cast<int16_t>(std::lround(s * 32768))));
    }
}

void write_native(const fs::path& folder, const fs::path& file) {
    auto source = ct2::open_file_source(folder / "model.bin");
    const auto model = ct2::read_model_file(*source);
    const auto dims = ct2::validate_whisper_model(model, *source);
    std::vector<std::string> raw;
    for (const auto& t : ct2::read_vocabulary(folder).tokens) {
        raw.push_back(ct2::byte_level_decode(t));
    }
    EngineModelStream stream(*source, model, dims, std::move(raw), EngineWeightType::Q8_0);
    std::ofstream out(file, std::ios::binary);
    stream.write_all(out);
}

whisper_context* load_native(const fs::path& file) {
    whisper_context_params cp = whisper_context_default_params();
    cp.use_gpu = false;
    cp.flash_attn = true;  // as the recognizer runs it
    return whisper_init_from_file_with_params(file.c_str(), cp);
}

void quiet(ggml_log_level, const char*, void*) {}

// Child mode: load one model, print peak and current resident memory in kB.
int peak_memory_child(const std::string& kind, const std::string& path) {
    whisper_log_set(quiet, nullptr);
    if (kind == "ours") {
        auto recognizer = WhisperRecognizer::load_folder(path, "cpu", "int8");
        std::printf("%ld %ld\n", status_kb("VmHWM:"), status_kb("VmRSS:"));
    } else {
        whisper_context* ctx = load_native(path);
        std::printf("%ld %ld\n", status_kb("VmHWM:"), status_kb("VmRSS:"));
        whisper_free(ctx);
    }
    return 0;
}

std::pair<long, long> peak_memory(const std::string& kind, const fs::path& path) {
    const std::string cmd = "/proc/" + std::to_string(::getpid()) + "/exe --peak-memory " + kind +
                            " '" + path.string() + "'";
    std::FILE* pipe = ::popen(cmd.c_str(), "r");
    long peak = -1, rss = -1;
    if (pipe != nullptr) {
        if (std::fscanf(pipe, "%ld %ld", &peak, &rss) != 2) {
            peak = rss = -1;
        }
        ::pclose(pipe);
    }
    return {peak, rss};
}

struct CliRun {
    double encode_ms = -1;
    double token_ms = -1;
    int tokens = -1;
    double total_ms = -1;  // everything after loading
};

// "... time = T ms / N runs ( X ms per run)"
bool parse_timing(const std::string& line, const char* key, double& per_run, int& runs,
                  double& total) {
    const size_t at = line.find(key);
    if (at == std::string::npos) {
        return false;
    }
    const size_t eq = line.find('=', at);
    const size_t slash = line.find('/', eq);
    const size_t paren = line.find('(', slash);
    if (eq == std::string::npos || slash == std::string::npos || paren == std::string::npos) {
        return false;
    }
    total = std::atof(line.c_str() + eq + 1);
    runs = std::atoi(line.c_str() + slash + 1);
    per_run = std::atof(line.c_str() + paren + 1);
    return true;
}

CliRun engine_cli(const std::string& cli, const fs::path& native, const fs::path& wav, int beam,
                  bool flash_attn) {
    std::ostringstream cmd;
    cmd << cli << " -m '" << native.string() << "' -f '" << wav.string() << "' -bs " << beam
        << " -bo 5 " << (flash_attn ? "-fa" : "-nfa") << " -nt -nf -l en -mc 0 -t "
        << platform::compute_threads() << " 2>&1";
    CliRun run;
    std::FILE* pipe = ::popen(cmd.str().c_str(), "r");
    if (pipe == nullptr) {
        return run;
    }
    char buffer[2048];
    double load_ms = 0, total_ms = -1;
    while (std::fgets(buffer, sizeof buffer, pipe)) {
        const std::string s = buffer;
        double per_run, total;
        int runs;
        if (parse_timing(s, "encode time", per_run, runs, total)) {
            run.encode_ms = per_run;
        } else if (parse_timing(s, beam > 1 ? "batchd time" : "decode time", per_run, runs,
                                total)) {
            run.token_ms = per_run;
            run.tokens = runs;
        } else if (s.find("load time") != std::string::npos) {
            load_ms = std::atof(s.c_str() + s.find('=') + 1);
        } else if (s.find("total time") != std::string::npos) {
            total_ms = std::atof(s.c_str() + s.find('=') + 1);
        }
    }
    ::pclose(pipe);
    if (total_ms >= 0) {
        run.total_ms = total_ms - load_ms;
    }
    return run;
}

// A spoken sentence of about `seconds` (espeak-ng, resampled by sox), padded with silence to
// exactly that length; empty when the programs are missing.
std::vector<float> spoken(double seconds) {
    const char* command =
        "espeak-ng --stdout \"Please send the quarterly report to the whole team by Friday "
        "morning.\" 2>/dev/null | sox -t wav - -t raw -e floating-point -b 32 -r 16000 -c 1 - "
        "2>/dev/null";
    std::vector<float> samples;
    std::FILE* pipe = ::popen(command, "r");
    if (pipe == nullptr) {
        return samples;
    }
    float buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, sizeof(float), 4096, pipe)) > 0) {
        samples.insert(samples.end(), buffer, buffer + n);
    }
    ::pclose(pipe);
    const auto length = static_cast<size_t>(seconds * 16000);
    if (samples.empty() || samples.size() > length) {
        return samples;
    }
    samples.resize(length, 0.0f);
    return samples;
}

bool wanted(const std::string& parts, const char* part) {
    return parts.find(part) != std::string::npos;
}

// `median_ratio` compares medians, `min_ratio` the fastest runs (the least disturbed by other
// work).
void print_row(const std::string& shape, const std::string& figure, const std::string& ours,
               const std::string& engine, double median_ratio, double min_ratio = -1) {
    char r[32] = "", m[32] = "";
    if (median_ratio > 0) {
        std::snprintf(r, sizeof r, "%.2f", median_ratio);
    }
    if (min_ratio > 0) {
        std::snprintf(m, sizeof m, "%.2f", min_ratio);
    }
    std::printf("%-6s %-34s %14s %22s %7s %7s\n", shape.c_str(), figure.c_str(), ours.c_str(),
                engine.c_str(), r, m);
    std::fflush(stdout);
}

std::string fmt(const char* format, double v) {
    char s[64];
    std::snprintf(s, sizeof s, format, v);
    return s;
}

std::string breakdown(const std::vector<TranscriptionTimings>& runs) {
    std::vector<double> filter, features, encoder, decoder, total;
    int passes = 0;
    for (const auto& t : runs) {
        filter.push_back(t.voice_filter_ms);
        features.push_back(t.features_ms);
        encoder.push_back(t.encoder_ms);
        decoder.push_back(t.decoder_ms);
        total.push_back(t.total_ms);
        passes = t.encoder_passes;
    }
    char s[200];
    std::snprintf(s, sizeof s,
                  "filter %.0f + features %.0f + encoder %.0f (%d pass) + decoding %.0f ms",
                  median(filter), median(features), median(encoder), passes, median(decoder));
    return s;
}

// The dictation figures: see the top of this file.
void dictation(const fs::path& folder, int repeats) {
    std::vector<float> audio = spoken(5.0);
    TranscribeOptions options;  // the application's defaults
    options.beam_size = 5;
    options.best_of = 5;
    options.vad_filter = true;
    if (audio.empty()) {
        std::printf(
            "espeak-ng or sox is missing: the dictation uses a tone without the voice "
            "filter\n");
        audio = test_audio(5.0);
        options.vad_filter = false;
    }
    const double seconds = static_cast<double>(audio.size()) / 16000.0;
    TranscribeOptions given = options;
    given.language = "en";

    // Detected and given alternate on one warmed-up model.
    auto recognizer = WhisperRecognizer::load_folder(folder, "cpu", "int8");
    recognizer->warm_up(options);
    std::vector<double> detected_s, given_s;
    std::vector<TranscriptionTimings> detected_t, given_t;
    int tokens = 0;
    for (int r = 0; r < repeats; ++r) {
        auto t = clock_type::now();
        recognizer->transcribe(audio, options);
        detected_s.push_back(seconds_since(t));
        detected_t.push_back(recognizer->last_timings());
        tokens = 0;
        for (int i = 0; i < whisper_full_n_segments(recognizer->engine_context()); ++i) {
            tokens += whisper_full_n_tokens(recognizer->engine_context(), i);
        }
        t = clock_type::now();
        recognizer->transcribe(audio, given);
        given_s.push_back(seconds_since(t));
        given_t.push_back(recognizer->last_timings());
    }
    const std::string label = fmt("dictation %.1fs", seconds);
    print_row("small", label + " detected, beam5",
              fmt("%.2fs", median(detected_s)) + fmt(" (%.0f tok)", tokens), "", -1);
    std::printf("       %s\n", breakdown(detected_t).c_str());
    print_row("small", label + " given (en)", fmt("%.2fs", median(given_s)), "", -1);
    std::printf("       %s\n", breakdown(given_t).c_str());
    print_row("small", "language detection adds",
              fmt("%.0fms", 1000 * (median(detected_s) - median(given_s))), "", -1);
    print_row("small", "detected / given (total)",
              fmt("%.2f", median(detected_s) / median(given_s)), "",
              median(detected_s) / median(given_s), ratio(minimum(detected_s), minimum(given_s)));

    // The first three transcriptions of a fresh model, without and with the warm-up pass.
    for (const bool warm : {false, true}) {
        std::vector<double> ratios, firsts, thirds;
        for (int r = 0; r < repeats; ++r) {
            recognizer.reset();
            recognizer = WhisperRecognizer::load_folder(folder, "cpu", "int8");
            if (warm) {
                recognizer->warm_up(options);
            }
            std::vector<double> run;
            for (int i = 0; i < 3; ++i) {
                const auto t = clock_type::now();
                recognizer->transcribe(audio, options);
                run.push_back(seconds_since(t));
            }
            firsts.push_back(run[0]);
            thirds.push_back(run[2]);
            ratios.push_back(run[0] / run[2]);
        }
        print_row("small", std::string("first / third") + (warm ? " (warm-up)" : " (no warm-up)"),
                  fmt("%.2fs", median(firsts)) + fmt(" / %.2fs", median(thirds)), "",
                  median(ratios), minimum(ratios));
    }
}

// Another program that keeps `loops` processors busy: a child process with one spinning thread
// per loop. Ended by stop_busy_loops().
void spin_forever() {
    volatile unsigned long n = 0;
    while (true) {
        n = n + 1;
    }
}

pid_t start_busy_loops(unsigned loops) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives the benchmark
        std::vector<std::thread> spinners;
        for (unsigned i = 1; i < loops; ++i) {
            spinners.emplace_back(spin_forever);
        }
        spin_forever();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // all of them running
    return child;
}

void stop_busy_loops(pid_t child) {
    if (child > 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
}

// The arithmetic: the encoder time of the dictation (language given) for each weight type the
// application offers, side by side at the budget's thread count, then int8 at 1 to 16 threads.
// On a CPU with AMX the 8-bit weights run on its tiles; with AVX512-BF16, bfloat16 uses its dot
// products.
void arithmetic(const fs::path& folder, int repeats) {
    std::vector<float> audio = spoken(5.0);
    if (audio.empty()) {
        audio = test_audio(5.0);
    }
    TranscribeOptions options;
    options.beam_size = 5;
    options.language = "en";
    options.threads = static_cast<int>(platform::compute_threads());

    struct Variant {
        std::string label;
        std::unique_ptr<WhisperRecognizer> recognizer;
        TranscribeOptions options;
        std::vector<double> encoder, total;
    };
    auto run_alternating = [&](std::vector<Variant>& variants) {
        for (Variant& v : variants) {
            v.recognizer->warm_up(v.options);
        }
        for (int r = 0; r < repeats; ++r) {
            for (Variant& v : variants) {
                v.recognizer->transcribe(audio, v.options);
                v.encoder.push_back(v.recognizer->last_timings().encoder_ms);
                v.total.push_back(v.recognizer->last_timings().total_ms);
            }
        }
        for (const Variant& v : variants) {
            print_row("small", v.label, fmt("%.0fms", median(v.encoder)),
                      fmt("total %.0fms", median(v.total)), -1);
        }
    };

    std::vector<Variant> types;
    for (const char* type : {"int8", "float16", "bfloat16", "float32"}) {
        types.push_back({std::string(type) + fmt(", %.0f threads: encoder", options.threads),
                         WhisperRecognizer::load_folder(folder, "cpu", type), options, {}, {}});
    }
    run_alternating(types);
    types.clear();

    std::vector<Variant> sweep;
    auto shared = WhisperRecognizer::load_folder(folder, "cpu", "int8");
    for (int threads : {1, 2, 4, 8, 16}) {
        TranscribeOptions run = options;
        run.threads = threads;
        sweep.push_back({fmt("int8, %.0f threads: encoder", threads), nullptr, run, {}, {}});
    }
    // One model for the sweep: its runs differ only in the thread count.
    for (int r = -1; r < repeats; ++r) {
        for (Variant& v : sweep) {
            shared->transcribe(audio, v.options);
            if (r >= 0) {
                v.encoder.push_back(shared->last_timings().encoder_ms);
                v.total.push_back(shared->last_timings().total_ms);
            }
        }
    }
    for (const Variant& v : sweep) {
        print_row("small", v.label, fmt("%.0fms", median(v.encoder)),
                  fmt("total %.0fms", median(v.total)), -1);
    }
}

// A transcription alone and beside busy loops on every processor of the budget, alternating.
void busy(const std::string& shape, WhisperRecognizer& recognizer, int repeats, int steps) {
    const auto audio = test_audio(5.0);
    TranscribeOptions options;
    options.beam_size = 5;
    options.language = "en";
    options.condition_on_previous_text = false;
    options.max_tokens_per_window = steps + 8;
    const auto loops = static_cast<unsigned>(platform::cpu_budget().resources.usable.size());
    std::vector<double> alone, beside, ratios;
    for (int r = 0; r < repeats; ++r) {
        auto t = clock_type::now();
        recognizer.transcribe(audio, options);
        alone.push_back(seconds_since(t));
        const pid_t loops_pid = start_busy_loops(loops);
        t = clock_type::now();
        recognizer.transcribe(audio, options);
        beside.push_back(seconds_since(t));
        stop_busy_loops(loops_pid);
        ratios.push_back(beside.back() / alone.back());
        std::printf("       run %d: alone %.2fs, beside the loops %.2fs\n", r + 1, alone.back(),
                    beside.back());
        std::fflush(stdout);
    }
    print_row(shape, "5s beam5 alone", fmt("%.2fs", median(alone)), "", -1);
    print_row(shape, fmt("5s beam5 beside %.0f busy loops", loops), fmt("%.2fs", median(beside)),
              fmt("ratio %.2f", median(beside) / median(alone)), median(ratios),
              minimum(ratios));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--peak-memory") {
        return peak_memory_child(argv[2], argv[3]);
    }
    whisper_log_set(quiet, nullptr);
    const std::string shapes = env("PARLOMI_BENCH_SHAPES", "tiny,base,small");
    const std::string parts =
        env("PARLOMI_BENCH_PARTS", "load,memory,transcribe,dictation,arithmetic,busy");
    const int repeats = std::max(1, std::atoi(env("PARLOMI_BENCH_REPEATS", "3").c_str()));
    const int steps = std::max(1, std::atoi(env("PARLOMI_BENCH_STEPS", "32").c_str()));
    const std::string cli = env("PARLOMI_WHISPER_CLI", PARLOMI_WHISPER_CLI);
    const bool have_cli = ::access(cli.c_str(), X_OK) == 0;

    std::printf("CPU budget: %s\n", platform::cpu_budget().describe().c_str());
    std::printf("load average before: %s, repeats %d (medians), decoder steps %d\n",
                load_average().c_str(), repeats, steps);
    if (!have_cli) {
        std::printf("the engine's program is missing (%s): build the target engine-whisper-cli; "
                    "its columns stay empty\n",
                    cli.c_str());
    }
    std::printf("%-6s %-34s %14s %22s %7s %7s\n", "shape", "figure", "ours", "engine", "ratio",
                "min");

    test::TempFolder work;
    std::stringstream list(shapes);
    std::string shape;
    while (std::getline(list, shape, ',')) {
        const auto named = tools::named_shape(shape);
        if (!named) {
            std::printf("unknown shape %s\n", shape.c_str());
            continue;
        }
        const auto folder = work.path() / shape;
        tools::WriterOptions o;
        o.shape = *named;
        o.type = tools::StoredType::Float16;
        std::string text;  // steps - 1 distinct words, then <|endoftext|>
        for (int w = 1; w < steps; ++w) {
            text += (w > 1 ? " word" : "word") + std::to_string(w);
        }
        o.planted_text = text;
        tools::write_ct2_whisper(folder, o);
        const auto native = work.path() / (shape + "-q8_0.bin");
        write_native(folder, native);

        if (wanted(parts, "load")) {
            std::vector<double> ours_wall, ours_cpu, engine_wall, engine_cpu;
            for (int r = 0; r < repeats; ++r) {
                double c = cpu_seconds();
                auto t = clock_type::now();
                auto recognizer = WhisperRecognizer::load_folder(folder, "cpu", "int8");
                ours_wall.push_back(seconds_since(t));
                ours_cpu.push_back(cpu_seconds() - c);
                recognizer.reset();
                c = cpu_seconds();
                t = clock_type::now();
                whisper_context* ctx = load_native(native);
                engine_wall.push_back(seconds_since(t));
                engine_cpu.push_back(cpu_seconds() - c);
                whisper_free(ctx);
            }
            const double ow = median(ours_wall), ew = median(engine_wall);
            const double oc = median(ours_cpu), ec = median(engine_cpu);
            print_row(shape, "load f16 folder as int8 (wall)", fmt("%.2fs", ow),
                      fmt("%.2fs", ew) + " (native q8_0)", ratio(ow, ew),
                      ratio(minimum(ours_wall), minimum(engine_wall)));
            print_row(shape, "load, processor time", fmt("%.2fs", oc), fmt("%.2fs", ec),
                      ratio(oc, ec), ratio(minimum(ours_cpu), minimum(engine_cpu)));
        }

        if (wanted(parts, "memory") && shape == "small") {
            const auto [ours_peak, ours_rss] = peak_memory("ours", folder);
            const auto [native_peak, native_rss] = peak_memory("native", native);
            print_row(shape, "peak RSS after int8 load (VmHWM)", fmt("%.0fMB", ours_peak / 1024.0),
                      fmt("%.0fMB", native_peak / 1024.0), double(ours_peak) / native_peak);
            print_row(shape, "RSS after int8 load (VmRSS)", fmt("%.0fMB", ours_rss / 1024.0),
                      fmt("%.0fMB", native_rss / 1024.0), double(ours_rss) / native_rss);
        }

        if ((wanted(parts, "dictation") || wanted(parts, "arithmetic")) && shape == "small") {
            // A sentence as people dictate it: the numbered words of the fixed-steps model
            // compress so well that the decoder's compression check rejects them and decodes
            // again at raised temperatures, which no ordinary dictation does.
            const auto spoken_model = work.path() / "small-dictation";
            tools::WriterOptions d = o;
            d.planted_text = "Please send the report to the whole team before noon tomorrow.";
            tools::write_ct2_whisper(spoken_model, d);
            if (wanted(parts, "dictation")) {
                dictation(spoken_model, repeats);
            }
            if (wanted(parts, "arithmetic")) {
                arithmetic(spoken_model, repeats);
            }
        }

        if (!wanted(parts, "transcribe") && !wanted(parts, "busy")) {
            continue;
        }
        auto recognizer = WhisperRecognizer::load_folder(folder, "cpu", "int8");
        {
            // A long-running program transcribes many times: the first run's page faults in
            // the engine's fresh buffers are not part of the steady figures.
            TranscribeOptions warm_up;
            warm_up.beam_size = 5;
            warm_up.max_tokens_per_window = 4;
            recognizer->transcribe(test_audio(1.0), warm_up);
        }
        if (wanted(parts, "busy")) {
            busy(shape, *recognizer, repeats, steps);
        }
        if (!wanted(parts, "transcribe")) {
            continue;
        }
        for (double length : {5.0, 30.0}) {
            const auto audio = test_audio(length);
            const auto wav = work.path() / ("audio" + std::to_string(int(length)) + ".wav");
            write_wav(wav, audio);
            for (int beam : {1, 5}) {
                TranscribeOptions options;
                options.beam_size = beam;
                options.language = "en";
                options.condition_on_previous_text = false;
                options.max_tokens_per_window = steps + 8;  // a safety stop; also no fallback
                std::vector<double> rtf, encode, token, cli_encode, cli_token, cli_rtf;
                std::vector<double> fa_encode, fa_token;
                int cli_tokens = -1, our_tokens = 0;
                for (int r = 0; r < repeats; ++r) {
                    if (have_cli) {
                        const CliRun run = engine_cli(cli, native, wav, beam, true);
                        cli_encode.push_back(run.encode_ms);
                        cli_token.push_back(run.token_ms);
                        cli_rtf.push_back(run.total_ms / 1000.0 / length);
                        cli_tokens = run.tokens;
                    }
                    whisper_reset_timings(recognizer->engine_context());
                    const auto t = clock_type::now();
                    recognizer->transcribe(audio, options);
                    rtf.push_back(seconds_since(t) / length);
                    std::unique_ptr<whisper_timings> tm(
                        whisper_get_timings(recognizer->engine_context()));
                    encode.push_back(tm->encode_ms);
                    our_tokens = 0;
                    for (int i = 0; i < whisper_full_n_segments(recognizer->engine_context()); ++i) {
                        our_tokens += whisper_full_n_tokens(recognizer->engine_context(), i);
                    }
                    token.push_back(beam > 1 ? tm->batchd_ms : tm->decode_ms);
                }
                if (have_cli) {  // once: the engine's program without flash attention
                    const CliRun run = engine_cli(cli, native, wav, beam, false);
                    fa_encode.push_back(run.encode_ms);
                    fa_token.push_back(run.token_ms);
                }
                const std::string label =
                    std::to_string(int(length)) + "s " + (beam > 1 ? "beam5" : "greedy");
                const double ce = median(cli_encode), ct = median(cli_token);
                print_row(shape, label + " RTF", fmt("%.3f", median(rtf)) + fmt(" (%.0f tok)", our_tokens),
                          have_cli ? fmt("%.3f", median(cli_rtf)) + fmt(" (%.0f runs)", cli_tokens)
                                   : "",
                          ratio(median(rtf), median(cli_rtf)), ratio(minimum(rtf), minimum(cli_rtf)));
                print_row(shape, label + " encoder", fmt("%.1fms", median(encode)),
                          have_cli ? fmt("%.1fms", ce) + fmt(" nfa %.1fms", median(fa_encode)) : "",
                          ratio(median(encode), ce), ratio(minimum(encode), minimum(cli_encode)));
                print_row(shape, label + " per token", fmt("%.2fms", median(token)),
                          have_cli ? fmt("%.2fms", ct) + fmt(" nfa %.2fms", median(fa_token)) : "",
                          ratio(median(token), ct), ratio(minimum(token), minimum(cli_token)));
            }
        }
    }
    std::printf("load average after: %s\n", load_average().c_str());
    return 0;
}
