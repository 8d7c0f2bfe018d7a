#include "llama_runtime.h"

#include "engine_backends.h"

#include <llama.h>

#include <mutex>

namespace parlomi {

namespace {

constexpr std::size_t kMaxCollectedErrors = 4096;

thread_local std::string t_errors;

// Keeps the library quiet: only its error lines are kept, for the failure messages.
void on_library_log(ggml_log_level level, const char* text, void*) {
    if (level == GGML_LOG_LEVEL_ERROR && text != nullptr && t_errors.size() < kMaxCollectedErrors) {
        t_errors += text;
    }
}

}  // namespace

bool llama_runtime_available() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Also routes ggml's own output (llama_log_set forwards to ggml_log_set).
        llama_log_set(on_library_log, nullptr);
        // Our own loading first: the library's would look for the modules only beside the
        // executable and in the current folder, not where the package installs them.
        load_engine_backends();
        llama_backend_init();
    });
    return ggml_backend_dev_count() > 0;
}

std::string take_llama_errors() {
    std::string joined;
    std::size_t start = 0;
    while (start < t_errors.size()) {
        std::size_t end = t_errors.find('\n', start);
        if (end == std::string::npos) {
            end = t_errors.size();
        }
        std::string line = t_errors.substr(start, end - start);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) {
            line.pop_back();
        }
        if (!line.empty()) {
            joined += joined.empty() ? "" : "; ";
            joined += line;
        }
        start = end + 1;
    }
    t_errors.clear();
    return joined;
}

}  // namespace parlomi
