#pragma once
// Process-wide set-up of the llama library: one initialisation, the library's console output
// kept off the terminal (its error lines are collected per thread so that a failure can name
// its cause).

#include <string>

namespace parlomi {

// Initialises the library once (any thread). True when it has at least one compute device,
// i.e. the library can run a model at all.
bool llama_runtime_available();

// Error lines the library logged on this thread since the last call, joined by "; ".
std::string take_llama_errors();

}  // namespace parlomi
