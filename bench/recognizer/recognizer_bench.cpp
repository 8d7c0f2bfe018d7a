// Recognizer benchmarks (figures, not tests):
//  - load: seconds to load float16 folders with compute type int8, and the ratio to the engine
//    loading the same weights from its native file (written by our stream);
//  - transcription: real-time factor of 5 s and 30 s of audio, greedy and beam 5, with encoder
//    time and per-token decoder time, and the ratio to the engine's own command-line program on
//    the same weights and options (per-token and encoder times: random weights decode an
//    unpredictable number of tokens, so our run is capped at a fixed number of steps);
//  - peak memory after loading the small shape with int8.
// PARLOMI_BENCH_SHAPES selects shapes (default "tiny,base,small").

#include "ct2_whisper_writer.h"
#include "temp_folder.h"
#include "whisper_recognizer.h"

#include "compute_settings.h"
#include "ct2_model_file.h"
#include "ct2_vocabulary.h"
#include "engine_model_stream.h"
#include "whisper_layout.h"

#include <whisper.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

namespace {

using namespace parlomi;
using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point t) {
    return std::chrono::duration<double>(clock_type::now() - t).count();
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

std::vector<float> test_audio(double seconds) {
    std::vector<float> v(static_cast<size_t>(seconds * 16000));
    for (size_t i = 0; i < v.size(); ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        v[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * (200 + 40 * std::sin(t)) * t));
    }
    return v;
}

void write_wav(const std::filesystem::path& file, const std::vector<float>& samples) {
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
        u16(static_cast<uint16_t>(
            static_cast<int16_t>(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767))));
    }
}

void write_native(const std::filesystem::path& folder, const std::filesystem::path& file) {
    auto source = ct2::open_file_source(folder / "model.bin");
    const auto model = ct2::read_model_file(*source);
    const auto dims = ct2::validate_whisper_model(model, *source);
    std::vector<std::string> raw;
    for (const auto& t : ct2::read_vocabulary(folder).tokens)
        raw.push_back(ct2::byte_level_decode(t));
    EngineModelStream stream(*source, model, dims, std::move(raw), EngineWeightType::Q8_0);
    std::ofstream out(file, std::ios::binary);
    stream.write_all(out);
}

void quiet(ggml_log_level, const char*, void*) {}

// Runs the engine's command-line program; returns {encode ms, decode ms per token}.
std::pair<double, double> engine_cli(const std::string& native, const std::string& wav, int beam) {
    std::ostringstream cmd;
    cmd << PARLOMI_WHISPER_CLI << " -m " << native << " -f " << wav << " -bs " << beam
        << " -bo 5 -nfa -nt -nf -l en -mc 0 -t "
        << std::max(1u, std::thread::hardware_concurrency()) << " 2>&1";
    std::FILE* pipe = ::popen(cmd.str().c_str(), "r");
    double encode = -1, per_token = -1;
    char line[1024];
    while (pipe && std::fgets(line, sizeof line, pipe)) {
        std::string s = line;
        auto per_run = [&](const char* key) {
            const size_t at = s.find(key);
            if (at == std::string::npos)
                return -1.0;
            const size_t slash = s.find('/', at);
            const size_t eq = s.find('=', slash);  // "... ms /  N runs ( X ms per run)"
            const size_t paren = s.find('(', slash);
            (void)eq;
            return paren == std::string::npos ? -1.0 : std::atof(s.c_str() + paren + 1);
        };
        if (s.find("encode time") != std::string::npos)
            encode = per_run("encode time");
        const char* decode_key = beam > 1 ? "batchd time" : "decode time";
        if (s.find(decode_key) != std::string::npos)
            per_token = per_run(decode_key);
    }
    if (pipe)
        ::pclose(pipe);
    return {encode, per_token};
}

}  // namespace

int main() {
    whisper_log_set(quiet, nullptr);
    std::string shapes = std::getenv("PARLOMI_BENCH_SHAPES") ? std::getenv("PARLOMI_BENCH_SHAPES")
                                                             : "tiny,base,small";
    test::TempFolder work;
    std::printf("%-6s %-28s %10s %10s %10s\n", "shape", "figure", "ours", "engine", "ratio");
    std::stringstream list(shapes);
    std::string shape;
    while (std::getline(list, shape, ',')) {
        const auto folder = work.path() / shape;
        tools::WriterOptions o;
        o.shape = *tools::named_shape(shape);
        o.type = tools::StoredType::Float16;
        tools::write_ct2_whisper(folder, o);
        const auto native = work.path() / (shape + "-q8_0.bin");
        write_native(folder, native);

        auto t = clock_type::now();
        auto recognizer = WhisperRecognizer::load_folder(folder, "cpu", "int8");
        const double ours = seconds_since(t);
        whisper_context_params cp = whisper_context_default_params();
        cp.use_gpu = false;
        cp.flash_attn = false;
        t = clock_type::now();
        whisper_context* ctx = whisper_init_from_file_with_params(native.c_str(), cp);
        const double theirs = seconds_since(t);
        whisper_free(ctx);
        std::printf("%-6s %-28s %9.2fs %9.2fs %10.2f\n", shape.c_str(), "load f16 folder as int8",
                    ours, theirs, ours / theirs);
        if (shape == "small") {
            std::printf("%-6s %-28s %8.0fMB %10s %10s\n", shape.c_str(), "peak memory (VmHWM)",
                        status_kb("VmHWM:") / 1024.0, "", "");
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
                options.max_tokens_per_window = 32;
                whisper_reset_timings(recognizer->engine_context());
                t = clock_type::now();
                recognizer->transcribe(audio, options);
                const double elapsed = seconds_since(t);
                std::unique_ptr<whisper_timings> tm(
                    whisper_get_timings(recognizer->engine_context()));
                const double per_token = beam > 1 ? tm->batchd_ms : tm->decode_ms;
                const auto [cli_encode, cli_token] =
                    engine_cli(native.string(), wav.string(), beam);
                const std::string label =
                    std::to_string(int(length)) + "s " + (beam > 1 ? "beam5" : "greedy");
                std::printf("%-6s %-28s %10.3f %10s %10s\n", shape.c_str(),
                            (label + " RTF (32 steps)").c_str(), elapsed / length, "", "");
                std::printf("%-6s %-28s %8.1fms %8.1fms %10.2f\n", shape.c_str(),
                            (label + " encoder").c_str(), tm->encode_ms, cli_encode,
                            cli_encode > 0 ? tm->encode_ms / cli_encode : 0.0);
                std::printf("%-6s %-28s %8.2fms %8.2fms %10.2f\n", shape.c_str(),
                            (label + " per token").c_str(), per_token, cli_token,
                            cli_token > 0 ? per_token / cli_token : 0.0);
                std::fflush(stdout);
            }
        }
    }
    return 0;
}
