// The resource monitor on a real thread: figures from this process's own statistics (the
// platform's) or from scripted ones, GPU figures from the stand-in NVML or from none.

#include "stats_worker.h"
#include "fake_nvml.h"
#include "platform_error.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace parlomi {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::FakeNvml;
using test::FakeNvmlAnswers;
using test::kMiB;

// The library name cannot be loaded, so the worker gets no GPU figures from NVML even on a machine
// that has a real driver.
std::unique_ptr<NvmlGpu> no_nvml() {
    return std::make_unique<NvmlGpu>(QStringLiteral("libparlomi-no-such-nvml.so.1"));
}

// This clock adds up the processor time of every thread in the process. It can therefore run
// faster than wall time: two busy threads add about 2 s per second.
std::chrono::nanoseconds process_cpu_clock() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

struct Figures {
    double cpu = 0;
    double ram_mb = 0;
    double vram_mb = 0;
    double vram_p = 0;
    Clock::time_point at;
    std::chrono::nanoseconds process_cpu{};  // this process's clock when the figures left
};

// Records every emission on the sampling thread itself, the moment it is made.
class Recorder {
  public:
    // The direct connection runs the lambda on the thread that emits, so the times it notes are
    // not delayed by an event queue. The lambda holds a pointer to this recorder, so the worker
    // has to be stopped before the recorder goes away.
    explicit Recorder(StatsWorker& worker) {
        QObject::connect(
            &worker, &StatsWorker::stats_ready, &worker,
            [this](double cpu, double ram, double vram, double vram_p) {
                // Both clocks are read before the lock is taken, so waiting for a reader of
                // `figures_` does not shift the noted times.
                Figures f{cpu, ram, vram, vram_p, Clock::now(), process_cpu_clock()};
                std::lock_guard lock(mutex_);
                figures_.push_back(f);
            },
            Qt::DirectConnection);
    }

    // Returns a copy made under the lock, so the caller can walk it while the sampling thread goes
    // on adding figures.
    std::vector<Figures> figures() const {
        std::lock_guard lock(mutex_);
        return figures_;
    }

    // Waits until `count` emissions have arrived; returns them.
    std::vector<Figures> wait_for(std::size_t count, std::chrono::milliseconds limit = 8s) const {
        // On timeout the loop just ends and the caller gets fewer than `count` figures, possibly
        // none, so callers check the size first. More than `count` can also come back.
        const QDeadlineTimer deadline(limit.count());
        while (figures().size() < count && !deadline.hasExpired()) {
            std::this_thread::sleep_for(10ms);
        }
        return figures();
    }

    // Waits for an emission that satisfies `match`.
    std::optional<Figures> wait_for(const std::function<bool(const Figures&)>& match,
                                    std::chrono::milliseconds limit = 8s) const {
        const QDeadlineTimer deadline(limit.count());
        // Each round searches all figures from the first one on, so a match that arrived before
        // the call is found as well. The body runs before the deadline is tested, so even a limit
        // of zero gets one search.
        do {
            for (const Figures& f : figures()) {
                if (match(f)) {
                    return f;
                }
            }
            std::this_thread::sleep_for(10ms);
        } while (!deadline.hasExpired());
        return std::nullopt;
    }

  private:
    // Mutable because the const readers lock it too.
    mutable std::mutex mutex_;
    std::vector<Figures> figures_;
};

// Process statistics that follow a script, and note when they were asked.
class ScriptedProcessStats : public platform::ProcessStats {
  public:
    // The scripts get the number of the call, counted from 0. They run under the lock but are
    // assigned without it, so a test sets them before it hands the object to the worker.
    std::function<std::chrono::nanoseconds(int call)> cpu = [](int) { return 0ns; };
    std::function<std::uint64_t(int call)> resident = [](int) { return 64 * kMiB; };
    unsigned processors = 1;

    std::chrono::nanoseconds cpu_time() override {
        std::lock_guard lock(mutex_);
        // The time is noted before the script runs, so `cpu_calls()[n]` belongs to the value the
        // script gave for call n.
        cpu_calls_.push_back(Clock::now());
        return cpu(static_cast<int>(cpu_calls_.size()) - 1);
    }
    std::uint64_t resident_bytes() override {
        std::lock_guard lock(mutex_);
        // The counter goes up before the script is entered, so a call whose script throws is
        // counted too.
        return resident(resident_calls_++);
    }
    unsigned logical_processors() override { return processors; }

    std::vector<Clock::time_point> cpu_calls() const {
        std::lock_guard lock(mutex_);
        return cpu_calls_;
    }
    int resident_calls() const {
        std::lock_guard lock(mutex_);
        return resident_calls_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<Clock::time_point> cpu_calls_;
    int resident_calls_ = 0;
};

TEST(StatsWorker, ReportsAboutOnceASecondWithoutGpuFigures) {
    StatsWorker worker(platform::make_process_stats(), no_nvml());
    EXPECT_FALSE(worker.nvml_available());
    Recorder recorder(worker);
    worker.start();
    const auto figures = recorder.wait_for(3);
    worker.stop();
    ASSERT_GE(figures.size(), 3U);
    for (std::size_t i = 0; i < figures.size(); ++i) {
        EXPECT_GT(figures[i].ram_mb, 1.0) << "a running process has resident memory";
        EXPECT_EQ(figures[i].vram_mb, 0.0);
        EXPECT_EQ(figures[i].vram_p, 0.0);
        if (i > 0) {
            // The gap is taken between emission times. The lower bound allows 10 ms of timer
            // inaccuracy below one second, and the upper one leaves room for a loaded machine.
            const auto gap = figures[i].at - figures[i - 1].at;
            EXPECT_GE(gap, 990ms);
            EXPECT_LE(gap, 2500ms);
        }
    }
}

TEST(StatsWorker, MemoryGrowsWithTouchedAllocation) {
    StatsWorker worker(platform::make_process_stats(), no_nvml());
    Recorder recorder(worker);
    worker.start();
    const auto before = recorder.wait_for(1);
    // The baseline has to be sampled before the block is allocated, or the growth would already be
    // part of it.
    ASSERT_FALSE(before.empty());

    constexpr std::size_t kBytes = 200 * kMiB;
    auto block = std::make_unique<char[]>(kBytes);
    volatile char* const pages = block.get();  // writes the compiler may not drop
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // One write per page is enough, since the system backs memory with physical pages as a whole.
    for (std::size_t i = 0; i < kBytes; i += page) {
        pages[i] = static_cast<char>(i / page);
    }
    // The limit is 10 MiB below the 200 MiB written, so a little memory released elsewhere in the
    // process does not fail the test.
    const double base = before.back().ram_mb;
    const auto grown =
        recorder.wait_for([base](const Figures& f) { return f.ram_mb >= base + 190.0; });
    worker.stop();
    EXPECT_TRUE(grown.has_value()) << "memory stayed near " << base << " MiB";
}

TEST(StatsWorker, ProcessorShareFollowsASpinningThread) {
    const unsigned processors = platform::make_process_stats()->logical_processors();
    std::atomic<bool> spin{true};
    std::thread spinner([&spin] {
        volatile unsigned long counter = 0;
        // Relaxed order is enough because the flag only ends the loop and no other data is passed
        // along with it.
        while (spin.load(std::memory_order_relaxed)) {
            counter = counter + 1;
        }
    });
    // The spinner is already started when the worker is constructed, so the sampled intervals can
    // contain its load.
    StatsWorker worker(platform::make_process_stats(), no_nvml());
    Recorder recorder(worker);
    worker.start();
    const auto figures = recorder.wait_for(3);
    worker.stop();
    spin = false;
    spinner.join();
    ASSERT_GE(figures.size(), 3U);

    // Each figure against this process's own processor clock over the same interval. On an
    // idle machine the spinning thread alone gives about 100/n.
    const double one_thread = 100.0 / processors;
    // Starts at 1 because the recorder has no clock reading from before the first emission to
    // compare it with.
    for (std::size_t i = 1; i < figures.size(); ++i) {
        const double cpu_s =
            std::chrono::duration<double>(figures[i].process_cpu - figures[i - 1].process_cpu)
                .count();
        const double wall_s =
            std::chrono::duration<double>(figures[i].at - figures[i - 1].at).count();
        // One busy thread on 8 processors uses 1 s of processor time per 1 s of wall time, which
        // gives 1 / 1 * 100 / 8 = 12.5%.
        const double expected = cpu_s / wall_s * 100.0 / processors;
        std::cout << "sample " << i << ": reported " << figures[i].cpu << "%, process clock "
                  << expected << "%, one busy thread would be " << one_thread << "%" << std::endl;
        // The tolerance is needed because the worker reads its clocks slightly earlier than the
        // recorder does at the emission.
        EXPECT_NEAR(figures[i].cpu, expected, 2.0);
        EXPECT_GT(figures[i].cpu, 0.0);
        EXPECT_LE(figures[i].cpu, one_thread + 3.0) << "only one thread was busy";
    }
}

// The first figure needs an earlier reading to compare with, and this test demands that the
// reading is taken when the worker is constructed. Were it taken at the start, the gap between the
// first two calls would miss the 300 ms sleep.
TEST(StatsWorker, FirstFiguresMeasureFromConstruction) {
    auto stats = std::make_unique<ScriptedProcessStats>();
    // Call 0 gives 1.0 s and call 1 gives 1.5 s, so the first interval holds 0.5 s of processor
    // time. The constant second in front shows that the difference counts and not the total.
    stats->cpu = [](int call) { return std::chrono::nanoseconds(1s) + call * 500ms; };
    // Taken before the move because the worker owns the object afterwards. The reference is used
    // only while `worker` is alive.
    ScriptedProcessStats& script = *stats;
    StatsWorker worker(std::move(stats), no_nvml());
    std::this_thread::sleep_for(300ms);  // the monitor exists a while before it starts
    Recorder recorder(worker);
    worker.start();
    const auto figures = recorder.wait_for(1);
    worker.stop();
    ASSERT_FALSE(figures.empty());
    const auto calls = script.cpu_calls();
    ASSERT_GE(calls.size(), 2U);
    const double wall_s = std::chrono::duration<double>(calls[1] - calls[0]).count();
    EXPECT_GE(wall_s, 0.3);
    // With one scripted processor, a gap of 0.4 s would give 0.5 / 0.4 * 100 = 125%, so the
    // expected figure may lie above 100.
    EXPECT_NEAR(figures[0].cpu, 0.5 / wall_s * 100.0, 1.0);
}

TEST(StatsWorker, FailingProcessStatisticsSkipOnlyThatSample) {
    auto stats = std::make_unique<ScriptedProcessStats>();
    // Calls 0 and 1 throw and call 2 is the first to answer. The worker's thread has to survive
    // both failures and emit nothing for them.
    stats->resident = [](int call) -> std::uint64_t {
        if (call < 2) {
            throw platform::Error("statistics unavailable");
        }
        return 812 * kMiB + 348 * 1024;  // 812.34 MiB
    };
    ScriptedProcessStats& script = *stats;
    StatsWorker worker(std::move(stats), no_nvml());
    Recorder recorder(worker);
    worker.start();
    const auto figures = recorder.wait_for(1, 6s);
    // Read as soon as the first emission is seen and before the stop, while the worker pauses, so
    // that no fourth attempt is counted.
    const int attempts = script.resident_calls();
    worker.stop();
    ASSERT_EQ(figures.size(), 1U);
    EXPECT_EQ(attempts, 3) << "two samples failed, the third was reported";
    // 348 KiB is 0.3398 MiB, so the figure is 812.34 before it is rounded to one decimal place.
    // The comparison is exact, so an unrounded figure would fail.
    EXPECT_EQ(figures[0].ram_mb, 812.3);
}

struct GpuCase {
    const char* name;
    FakeNvmlAnswers answers;
    double vram_mb;
    double vram_p;
};

class StatsWorkerGpu : public ::testing::TestWithParam<GpuCase> {};

TEST_P(StatsWorkerGpu, ReportsTheWholeDevicesMemory) {
    FakeNvml fake;
    fake.answer(GetParam().answers);
    StatsWorker worker(platform::make_process_stats(),
                       std::make_unique<NvmlGpu>(QString::fromUtf8(FakeNvml::path())));
    Recorder recorder(worker);
    worker.start();
    const auto figures = recorder.wait_for(1);
    worker.stop();
    ASSERT_FALSE(figures.empty());
    EXPECT_EQ(figures[0].vram_mb, GetParam().vram_mb);
    EXPECT_EQ(figures[0].vram_p, GetParam().vram_p);
    EXPECT_GT(figures[0].ram_mb, 1.0);
}

// 3000 of 12000 MiB is 25%. In the rounded case 812.34 of 3072 MiB is 26.44%, reported as 26.4. A
// total of 0 keeps the used figure and gives 0% where a division would have no result, and a
// failed query or init gives 0 for both.
INSTANTIATE_TEST_SUITE_P(
    Devices, StatsWorkerGpu,
    ::testing::Values(
        GpuCase{"QuarterUsed", {false, 1, false, 3000 * kMiB, 12000 * kMiB}, 3000.0, 25.0},
        GpuCase{
            "Rounded", {false, 1, false, 812 * kMiB + 348 * 1024, 3 * 1024 * kMiB}, 812.3, 26.4},
        GpuCase{"NoTotal", {false, 1, false, 512 * kMiB, 0}, 512.0, 0.0},
        GpuCase{"QueryFails", {false, 1, true, 512 * kMiB, 1024 * kMiB}, 0.0, 0.0},
        GpuCase{"InitFails", {true, 1, false, 512 * kMiB, 1024 * kMiB}, 0.0, 0.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StatsWorker, WithoutNvmlTheOtherGpuReaderGivesTheFigures) {
    struct Case {
        const char* name;
        bool nvml;  // NVML answers (1000 of 4000 MiB used)
        std::optional<GpuMemory> other;
        double vram_mb;
        double vram_p;
    };
    // Both readers come to 25% here, 600 of 2400 and 1000 of 4000, so it is the MiB figure that
    // tells which one was used. The last case gives both readers an answer and expects NVML's.
    const std::vector<Case> cases = {
        {"Vulkan GPU only", false, GpuMemory{600 * kMiB, 2400 * kMiB}, 600.0, 25.0},
        {"no GPU at all", false, std::nullopt, 0.0, 0.0},
        {"NVML first", true, GpuMemory{600 * kMiB, 2400 * kMiB}, 1000.0, 25.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeNvml fake;
        // The first field is `init_fails`, hence the negation: a case without NVML still loads the
        // library, but its init fails.
        fake.answer({!c.nvml, 1, false, 1000 * kMiB, 4000 * kMiB});
        StatsWorker worker(platform::make_process_stats(),
                           std::make_unique<NvmlGpu>(QString::fromUtf8(FakeNvml::path())),
                           [&c] { return c.other; });
        Recorder recorder(worker);
        worker.start();
        const auto figures = recorder.wait_for(1);
        worker.stop();
        ASSERT_FALSE(figures.empty());
        EXPECT_EQ(figures[0].vram_mb, c.vram_mb);
        EXPECT_EQ(figures[0].vram_p, c.vram_p);
    }
}

TEST(StatsWorker, StopDuringThePauseReturnsPromptlyAndShutsNvmlDown) {
    FakeNvml fake;
    fake.answer({false, 1, false, 1 * kMiB, 2 * kMiB});
    StatsWorker worker(platform::make_process_stats(),
                       std::make_unique<NvmlGpu>(QString::fromUtf8(FakeNvml::path())));
    ASSERT_TRUE(worker.nvml_available());
    Recorder recorder(worker);
    worker.start();
    // The wait polls every 10 ms, so nearly the whole pause is still ahead when the stop is timed.
    ASSERT_FALSE(recorder.wait_for(1).empty());  // the thread now pauses for a second

    const auto started = Clock::now();
    worker.stop();
    const auto took = Clock::now() - started;
    EXPECT_TRUE(worker.isFinished());
    EXPECT_LT(took, 600ms) << "stop waited for the whole pause";
    // Checked while `worker` is still alive, so the shutdown has to come from the stop and cannot
    // be left to the destructor.
    EXPECT_EQ(fake.shutdown_calls(), 1);
}

}  // namespace
}  // namespace parlomi
