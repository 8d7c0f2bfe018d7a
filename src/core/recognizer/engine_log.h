#pragma once
// Routes the whisper engine's log into ours: errors and warnings are kept (the last errors of
// the calling thread explain a failed load), chatter is dropped.

#include <string>

namespace parlomi {

void install_engine_log();
// Error lines the engine logged on this thread since the last call (and clears them).
std::string take_engine_errors();

}  // namespace parlomi
