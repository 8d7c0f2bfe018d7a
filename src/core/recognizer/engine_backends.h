#pragma once
// The engine's backends (the CPU code and the GPU backends), loaded once per process before
// either engine (speech or language model) runs.
//
// The portable build has ggml's backends as loadable modules, one CPU module per x86 variant
// (x64, sse42, sandybridge, haswell, skylakex, icelake, zen4, alderlake, sapphirerapids, ...):
// the best one this CPU runs is picked when they load. The environment variable
// PARLOMI_CPU_VARIANT (a variant's name, such as haswell) loads that CPU module instead, for
// measuring one variant against another or for working round a faulty one; a variant this CPU
// cannot run, or a name with no module, is refused with a warning and the best one stays. A
// build with the CPU code built in (tuned for the build machine) has nothing to choose.

#include <string>

namespace parlomi {

// Loads the backends (only the first call does anything; later ones return at once).
void load_engine_backends();

// What CPU code the engine runs, for the log: "the zen4 variant (libggml-cpu-zen4.so), the best
// for this CPU: AVX AVX2 ... AVX512_BF16", or "built in for the build machine's CPU: ...".
std::string cpu_code_description();

// The CPU variant the engine runs ("zen4", "haswell"); "built-in" without modules; empty when
// no CPU backend could be loaded.
std::string cpu_variant();

// The variant named by a CPU module's file name: "libggml-cpu-haswell.so" -> "haswell"; empty
// for any other name.
std::string cpu_variant_of_module(const std::string& file_name);

// Whether a PARLOMI_CPU_VARIANT value can name a module: letters, digits and "_" only.
bool is_cpu_variant_name(const std::string& name);

}  // namespace parlomi
