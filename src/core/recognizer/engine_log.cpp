#include "engine_log.h"

#include <whisper.h>

#include <cstdio>
#include <cstring>
#include <mutex>

namespace parlomi {

namespace {

thread_local std::string t_errors;
thread_local std::string* t_capture = nullptr;  // set while reading the engine's timings

void on_engine_log(ggml_log_level level, const char* text, void*) {
    if (text == nullptr) {
        return;
    }
    if (t_capture != nullptr) {
        *t_capture += text;
    }
    if (level == GGML_LOG_LEVEL_ERROR && t_errors.size() < 4096) {
        t_errors += text;
    }
}

// "<key> = T ms" or "<key> = T ms / N runs (...)": T and N (N stays 0 without runs).
void read_line(const std::string& text, const char* key, double& total_ms, int* runs) {
    const size_t at = text.find(key);
    if (at == std::string::npos) {
        return;
    }
    const char* line = text.c_str() + at + std::strlen(key);
    double t = 0;
    int n = 0;
    const int got = std::sscanf(line, " = %lf ms / %d runs", &t, &n);
    if (got >= 1) {
        total_ms = t;
    }
    if (got == 2 && runs != nullptr) {
        *runs = n;
    }
}

}  // namespace

void install_engine_log() {
    static std::once_flag once;
    std::call_once(once, [] { whisper_log_set(on_engine_log, nullptr); });
}

std::string take_engine_errors() {
    std::string out;
    out.swap(t_errors);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) {
        out.pop_back();
    }
    return out;
}

EngineTimings read_engine_timings(whisper_context* ctx) {
    whisper_log_set(on_engine_log, nullptr);  // ours, whoever set one since
    std::string text;
    t_capture = &text;
    whisper_print_timings(ctx);
    t_capture = nullptr;
    EngineTimings t;
    read_line(text, "mel time", t.mel_ms, nullptr);
    read_line(text, "encode time", t.encode_ms, &t.encode_runs);
    read_line(text, "decode time", t.decode_ms, nullptr);
    read_line(text, "batchd time", t.batchd_ms, nullptr);
    read_line(text, "prompt time", t.prompt_ms, &t.prompt_tokens);
    if (t.prompt_ms == 0) {
        t.prompt_tokens = 0;  // the engine prints at least one run
    }
    read_line(text, "sample time", t.sample_ms, nullptr);
    if (t.encode_ms == 0) {
        t.encode_runs = 0;  // the engine prints at least one run
    }
    return t;
}

}  // namespace parlomi
