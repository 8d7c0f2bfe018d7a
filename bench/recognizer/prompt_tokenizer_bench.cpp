// What an initial prompt costs to tokenize, by its length: our BPE over the whole text (the cost
// of one long word, and of sentences), and the cut to the decoder's budget that the recognizer
// makes first (223 tokens of at most 16 bytes here).
#include "bpe_tokenizer.h"
#include "prompt_budget.h"

#include <benchmark/benchmark.h>

namespace parlomi {
namespace {

ct2::Vocabulary vocabulary() {
    ct2::Vocabulary v;
    for (const char* single : {"a", "b", "c", "Ġ", ",", "."}) {
        v.tokens.push_back(single);
    }
    const std::vector<std::pair<std::string, std::string>> merges = {
        {"a", "a"}, {"aa", "aa"}, {"aaaa", "aaaa"}, {"Ġ", "a"},
        {"a", "b"}, {"ab", "c"},  {"Ġa", "bc"},     {"aaaaaaaa", "aaaaaaaa"}};
    for (const auto& m : merges) {
        v.merges.push_back(m);
        v.tokens.push_back(m.first + m.second);
    }
    return v;
}

std::string text(std::size_t length, bool one_word) {
    std::string out;
    while (out.size() < length) {
        out += one_word ? "a" : " abc aab, ca.";
    }
    out.resize(length);
    return out;
}

void BM_WholePrompt(benchmark::State& state) {
    const BpeTokenizer tokenizer(vocabulary());
    const std::string prompt = text(static_cast<std::size_t>(state.range(0)), state.range(1) != 0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(tokenizer.encode(prompt));
    }
    state.SetLabel(state.range(1) != 0 ? "one word" : "sentences");
}

void BM_PromptCutToTheBudget(benchmark::State& state) {
    const BpeTokenizer tokenizer(vocabulary());
    const std::string prompt = text(static_cast<std::size_t>(state.range(0)), state.range(1) != 0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            last_tokens(tokenizer.encode(std::string(prompt_tail(prompt, 223, 16))), 223));
    }
    state.SetLabel(state.range(1) != 0 ? "one word" : "sentences");
}

BENCHMARK(BM_WholePrompt)
    ->ArgsProduct({{20000, 40000, 200000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PromptCutToTheBudget)
    ->ArgsProduct({{20000, 40000, 200000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace parlomi
BENCHMARK_MAIN();
