// Prompt-processing and generation speed of the corrector's model shape: Llama 3.2 1B with
// random weights, Q4_K_M, on this machine (GPU layers as the corrector would choose them).
//
//   bench_llm [MODEL.gguf]
//
// Without an argument the model (about 0.8 GB) is generated into a temporary folder first.
// Generation runs with the process's CPU budget ("budget") and, for comparison, with the rule
// used before it ("half"): half the logical processors the machine has, whatever the process
// may use; and, when that differs, the same rule on a machine with only the CPUs this process
// may use ("half-u", e.g. one thread in a 2-CPU virtual machine). Runs alternate. Figures only;
// nothing is asserted.

#include "compute_devices.h"
#include "correction_prompt.h"
#include "cpu_budget.h"
#include "llama_runtime.h"
#include "llama_session.h"
#include "temp_folder.h"
#include "tiny_llama_writer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kRuns = 3;
constexpr int kGeneratedTokens = 48;

// About one spoken minute of dictation, the kind of text the corrector gets.
const char* const kTranscript =
    "so i was thinking that we could maybe meet on tuesday at the office and go over the "
    "numbers for the third quarter because their still not quite right and i want to make "
    "sure that everyone is on the same page before we send it to the board next week also "
    "can you remind john to bring the slides he made for the last meeting";

}  // namespace

int main(int argc, char** argv) {
    try {
        parlomi::test::TempFolder folder;
        std::filesystem::path model =
            argc > 1 ? std::filesystem::path(argv[1]) : folder / "llama-3.2-1b-shape-q4_k_m.gguf";
        if (argc <= 1) {
            const auto start = std::chrono::steady_clock::now();
            parlomi::tools::write_tiny_llama(parlomi::tools::llama_3_2_1b_shape(), model);
            std::printf(
                "generated %s (%.0f MB) in %.1f s\n", model.filename().c_str(),
                static_cast<double>(std::filesystem::file_size(model)) / 1e6,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }

        parlomi::LlamaLoadOptions load;
        parlomi::llama_runtime_available();
        // PARLOMI_BENCH_DEVICE: a compute_device value ("auto" by default; "vulkan:0", "cpu").
        const char* device = std::getenv("PARLOMI_BENCH_DEVICE");
        const parlomi::DeviceChoice where =
            parlomi::choose_device(device != nullptr && *device != '\0' ? device : "auto");
        load.gpu = where.handle;
        load.n_ctx = 2048;
        const unsigned budget = parlomi::platform::compute_threads();
        const unsigned half = std::max(1U, std::thread::hardware_concurrency() / 2);
        std::printf("CPU budget: %s; the old rule: %u generation threads\n",
                    parlomi::platform::cpu_budget().describe().c_str(), half);
        struct Variant {
            const char* name;
            unsigned threads;
            std::unique_ptr<parlomi::LlamaSession> session;
            std::vector<double> rates;
        };
        std::vector<Variant> variants;
        variants.push_back({"budget", budget, nullptr, {}});
        variants.push_back({"half", half, nullptr, {}});
        // The old rule on a machine that has only the CPUs this process may use (a 2-CPU
        // virtual machine: one thread).
        const auto usable =
            static_cast<unsigned>(parlomi::platform::cpu_budget().resources.usable.size());
        if (std::max(1U, usable / 2) != half) {
            variants.push_back({"half-u", std::max(1U, usable / 2), nullptr, {}});
        }
        for (Variant& variant : variants) {
            parlomi::LlamaLoadOptions options = load;
            options.generation_threads = variant.threads;
            const auto load_start = std::chrono::steady_clock::now();
            variant.session = parlomi::LlamaSession::load(model, options);
            std::printf("loaded (%s, %u threads) in %.2f s on %s (%s)\n", variant.name,
                        variant.threads,
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - load_start)
                            .count(),
                        where.label.c_str(), where.reason.c_str());
        }

        const std::string prompt =
            parlomi::build_correction_prompt(parlomi::kSystemPromptGrammar, kTranscript);
        parlomi::CompletionOptions options;
        // Random weights rarely end a turn; the cap keeps runs the same length.
        options.max_tokens = kGeneratedTokens;
        for (int run = 1; run <= kRuns; ++run) {
            for (Variant& variant : variants) {
                const auto r = variant.session->complete(prompt, options);
                const double rate = r.generated_tokens / r.generation_seconds;
                variant.rates.push_back(rate);
                std::printf(
                    "run %d %-6s (%2u threads): prompt %d tokens %.2f s = %.1f tok/s | "
                    "generation %d tokens %.2f s = %.1f tok/s\n",
                    run, variant.name, variant.threads, r.prompt_tokens, r.prompt_seconds,
                    r.prompt_tokens / r.prompt_seconds, r.generated_tokens, r.generation_seconds,
                    rate);
            }
        }
        for (Variant& variant : variants) {
            std::sort(variant.rates.begin(), variant.rates.end());
            std::printf("generation %-6s %2u threads: median %.1f tok/s\n", variant.name,
                        variant.threads, variant.rates[variant.rates.size() / 2]);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_llm: %s\n", e.what());
        return 1;
    }
    return 0;
}
