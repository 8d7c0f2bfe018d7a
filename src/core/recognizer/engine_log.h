#pragma once
// Routes the whisper engine's log into ours: errors and warnings are kept (the last errors of
// the calling thread explain a failed load), chatter is dropped.

#include <string>

struct whisper_context;

namespace parlomi {

void install_engine_log();
// Error lines the engine logged on this thread since the last call (and clears them).
std::string take_engine_errors();

// The engine's own account of its work since its timings were last reset.
struct EngineTimings {
    double mel_ms = 0, encode_ms = 0, decode_ms = 0, batchd_ms = 0, prompt_ms = 0, sample_ms = 0;
    int encode_runs = 0;
    int prompt_tokens = 0;  // the "runs" of the prompt line count tokens
};
// Read from the lines whisper_print_timings logs (the engine keeps the run counts private).
EngineTimings read_engine_timings(whisper_context* ctx);

}  // namespace parlomi
