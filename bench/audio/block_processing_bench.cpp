// Cost of the per-block processing that runs on the audio thread (copy, RMS, level, two settings
// reads from a real settings store, one clock read), for the block sizes audio systems commonly
// deliver. "Time" (wall) and "CPU" are nanoseconds per block; the summary after the table gives
// them as a share of the block's real-time duration at 16 kHz mono (the target: below 1 %).

#include "block_processor.h"
#include "config_manager.h"
#include "real_setting.h"
#include "temp_folder.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr double kSampleRate = 16000.0;
constexpr std::size_t kReserved = 600 * 16000;

double monotonic_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

parlomi::ConfigManager& settings_store() {
    static parlomi::test::TempFolder folder;
    static parlomi::ConfigManager store(folder.path());
    return store;
}

void BM_ProcessBlock(benchmark::State& state) {
    const auto frames = static_cast<std::size_t>(state.range(0));
    parlomi::ConfigManager& store = settings_store();
    parlomi::audio::BlockProcessor processor(
        1,
        [&store] {
            return parlomi::audio::SilenceSettings{
                parlomi::audio::setting_as_real(store.get("silence_threshold"), 0.02),
                parlomi::audio::setting_as_real(store.get("silence_duration"), 1.0)};
        },
        &monotonic_seconds, kReserved);
    double sink = 0.0;
    processor.set_visualizer_callback([&sink](double level) { sink += level; });
    processor.set_silence_callback([] {});

    // A 440 Hz tone at about -30 dBFS: every block is sound and is metered.
    std::vector<float> block(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        block[i] = 0.045f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * i / kSampleRate));
    }

    processor.begin_recording();
    std::size_t recorded = 0;
    for (auto _ : state) {
        processor.process(block.data(), frames, 0);
        recorded += frames;
        if (recorded + frames > kReserved) {
            state.PauseTiming();  // start a fresh recording before the storage has to grow
            processor.end_recording();
            processor.begin_recording();
            recorded = 0;
            state.ResumeTiming();
        }
    }
    benchmark::DoNotOptimize(sink);
    state.counters["block_samples"] = static_cast<double>(frames);
}
BENCHMARK(BM_ProcessBlock)->Arg(256)->Arg(512)->Arg(1024)->Unit(benchmark::kNanosecond);

// The console table, then one plain line per block size.
class SummaryReporter : public benchmark::ConsoleReporter {
  public:
    SummaryReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.counters.count("block_samples") == 0) {
                continue;
            }
            const double samples = run.counters.at("block_samples").value;
            const double budget_ns = samples / kSampleRate * 1e9;
            const double cpu_ns = run.GetAdjustedCPUTime();  // the unit is nanoseconds
            const double wall_ns = run.GetAdjustedRealTime();
            lines_.push_back(fmt::format(
                "{:4.0f}-sample block ({:.0f} ms): {:5.0f} ns CPU = {:.4f} %, {:5.0f} ns wall = "
                "{:.4f} %",
                samples, budget_ns / 1e6, cpu_ns, 100.0 * cpu_ns / budget_ns, wall_ns,
                100.0 * wall_ns / budget_ns));
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nBlock processing per block, and its share of the block's duration:\n");
        for (const auto& line : lines_) {
            std::printf("  %s\n", line.c_str());
        }
    }

  private:
    std::vector<std::string> lines_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
