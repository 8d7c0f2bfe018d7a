#include "engine_log.h"

#include <whisper.h>

#include <mutex>

namespace parlomi {

namespace {

thread_local std::string t_errors;

void on_engine_log(ggml_log_level level, const char* text, void*) {
    if (level == GGML_LOG_LEVEL_ERROR && text != nullptr && t_errors.size() < 4096) {
        t_errors += text;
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

}  // namespace parlomi
