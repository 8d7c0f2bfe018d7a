// Cost of ConfigManager::get while another thread keeps saving: readers must never wait for
// the disk, so a read stays far below a microsecond even with a save storm running.

#include "config_manager.h"
#include "logging.h"
#include "temp_folder.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

std::unique_ptr<parlomi::test::TempFolder> g_folder;
std::unique_ptr<parlomi::ConfigManager> g_store;
std::atomic<bool> g_writer_running{false};
std::atomic<long> g_saves{0};
std::thread g_writer;

void start_writer() {
    g_writer_running = true;
    g_writer = std::thread([] {
        long i = 0;
        while (g_writer_running.load(std::memory_order_relaxed)) {
            g_store->set("typing_speed", ++i);  // each call writes and flushes settings.json
            g_saves.fetch_add(1, std::memory_order_relaxed);
        }
    });
}

void stop_writer() {
    g_writer_running = false;
    if (g_writer.joinable()) {
        g_writer.join();
    }
}

void BM_GetWhileSaving(benchmark::State& state) {
    const long saves_before = g_saves.load();
    for (auto _ : state) {
        benchmark::DoNotOptimize(g_store->get("silence_threshold"));
        benchmark::DoNotOptimize(g_store->get("silence_duration"));
    }
    state.SetItemsProcessed(state.iterations() * 2);
    if (state.thread_index() == 0) {
        state.counters["saves_during_run"] =
            benchmark::Counter(static_cast<double>(g_saves.load() - saves_before));
    }
}

void BM_SetThatSaves(benchmark::State& state) {
    long i = 0;
    for (auto _ : state) {
        g_store->set("overlay_offset_x", ++i);
    }
}

}  // namespace

int main(int argc, char** argv) {
    parlomi::logging::logger().set_level(spdlog::level::err);  // no "Settings saved." flood
    g_folder = std::make_unique<parlomi::test::TempFolder>();
    g_store = std::make_unique<parlomi::ConfigManager>(g_folder->path());

    benchmark::Initialize(&argc, argv);
    // The save cost alone, nobody reading.
    benchmark::RegisterBenchmark("BM_SetThatSaves", BM_SetThatSaves);
    // Reads while a writer thread saves settings.json over and over.
    benchmark::RegisterBenchmark("BM_GetWhileSaving", BM_GetWhileSaving)
        ->Setup([](const benchmark::State&) { start_writer(); })
        ->Teardown([](const benchmark::State&) { stop_writer(); })
        ->Threads(1)
        ->Threads(8)
        ->UseRealTime();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_store.reset();
    g_folder.reset();
    return 0;
}
