// Model fetch over loopback: throughput of a fresh fetch of a 500 MB model file (with the share
// of processor time spent on the SHA-256 check), and the time a fetch takes to return when the
// model is already in the cache (online: one small request; offline: none).
//
// Usage: bench_model_fetch [megabytes (default 500)] [fresh runs (default 3)]

#include "fake_hub.h"
#include "logging.h"
#include "model_download.h"
#include "temp_folder.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Adds user and system time, and RUSAGE_SELF covers all threads of the process, so the difference
// between two calls can exceed the wall time that passed between them.
double process_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double elapsed(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Takes its own copy, so sorting leaves the caller's order alone. Needs at least one value. An
// even count gives the upper of the two middle values: for 50 timings, index 25, the 26th
// smallest.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    using namespace parlomi;
    const std::uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 500;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    // Decimal megabytes, matching the division by 1e6 in the rate below: 500 becomes 500,000,000
    // bytes.
    const std::uint64_t bytes = megabytes * 1000 * 1000;
    logging::logger().set_level(spdlog::level::warn);  // keep the figures readable

    // Declared before the hub, so it is destroyed after it: the folder with the repo's files
    // outlives the hub.
    test::TempFolder work;
    const auto repo = test::make_fake_whisper_repo(work / "repo", "small", bytes);
    test::FakeHub hub;
    hub.set_state({{"repos", {{repo.repo_id, repo.to_json()}}}});

    FetchOptions options;
    options.environment = hub.environment();

    std::printf("fresh fetch of a %llu MB model.bin over loopback (%d runs)\n",
                static_cast<unsigned long long>(megabytes), runs);
    std::vector<double> rates;
    for (int run = 1; run <= runs; ++run) {
        // A new folder name per run, so no run finds the model left by an earlier one.
        const fs::path output = work / ("models-" + std::to_string(run));
        FetchStats stats;
        // A copy per run, because its stats pointer refers to a local that ends with this
        // iteration.
        auto o = options;
        o.stats = &stats;
        const double cpu_before = process_cpu_seconds();
        const auto started = Clock::now();
        download_model("small", output, o);
        const double wall = elapsed(started);
        const double cpu = process_cpu_seconds() - cpu_before;
        // Uses the bytes the fetch reports, not the requested size: 500,000,000 bytes in 2 s give
        // 250 MB/s.
        const double rate = static_cast<double>(stats.bytes_downloaded) / 1e6 / wall;
        rates.push_back(rate);
        std::printf(
            "  run %d: %.2f s, %.0f MB/s; process CPU %.2f s (%.0f%% of wall); hashing %.2f s "
            "= %.0f%% of wall, %.0f%% of the process CPU\n",
            run, wall, rate, cpu, 100 * cpu / wall, stats.hashing_cpu_seconds,
            100 * stats.hashing_cpu_seconds / wall, 100 * stats.hashing_cpu_seconds / cpu);
        // The last run's folder stays, since the cached fetches below read from it.
        if (run < runs) {
            fs::remove_all(output);
        }
    }
    std::printf("  median: %.0f MB/s\n", median(rates));

    const fs::path cached = work / ("models-" + std::to_string(runs));
    for (const bool offline : {false, true}) {
        auto o = options;
        // Relies on options.environment having been set above.
        o.environment->offline = offline;
        std::vector<double> times;
        for (int i = 0; i < 50; ++i) {
            const auto started = Clock::now();
            download_model("small", cached, o);
            // Seconds to milliseconds.
            times.push_back(elapsed(started) * 1e3);
        }
        std::printf("cached fetch, %s: median %.2f ms, max %.2f ms (50 calls)\n",
                    offline ? "offline (no request)" : "online (one request)", median(times),
                    *std::max_element(times.begin(), times.end()));
    }
    return 0;
}
