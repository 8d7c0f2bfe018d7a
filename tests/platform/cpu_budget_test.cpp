/*
 * Checks how the CPUs, cores and quota a process may use become a number of compute threads, and
 * how that number shrinks beside other programs' load. Most tests use invented input: small file
 * trees in a temporary folder that stands in for the root of the file system, or structs filled by
 * hand, so the expected numbers do not depend on the machine. Two tests read the real machine
 * instead. They narrow the calling thread's affinity mask, which outlives a test, and put it back
 * before their main checks so that a failure cannot leave later tests pinned.
 */
#include "cpu_budget.h"
#include "linux_cpu_resources.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <time.h>

#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace parlomi::platform {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

// Both ends are included: range(0, 3) is four CPUs.
std::vector<unsigned> range(unsigned first, unsigned last) {
    std::vector<unsigned> cpus;
    for (unsigned cpu = first; cpu <= last; ++cpu) {
        cpus.push_back(cpu);
    }
    return cpus;
}

// thread_siblings_list files for CPUs [0, cpus): with `smt`, CPU i and i + cpus/2 share a core
// (the numbering Linux gives most x86 machines).
Files topology(unsigned cpus, bool smt, unsigned first = 0) {
    Files files;
    for (unsigned cpu = first; cpu < first + cpus; ++cpu) {
        std::string siblings = std::to_string(cpu);
        if (smt) {
            const unsigned half = cpus / 2;
            // With 8 CPUs from 0, half is 4: CPU 5 gives low 1 and the list "1,5", the same text
            // as CPU 1 gets. With smt the count must be even and at least 2.
            const unsigned low = first + (cpu - first) % half;
            siblings = std::to_string(low) + "," + std::to_string(low + half);
        }
        files["sys/devices/system/cpu/cpu" + std::to_string(cpu) +
              "/topology/thread_siblings_list"] = siblings + "\n";
    }
    return files;
}

// Takes the first table by value, so shared ones such as v2_group stay unchanged. On a path
// present in both, insert keeps the entry of a.
Files merged(Files a, const Files& b) {
    a.insert(b.begin(), b.end());
    return a;
}

// One invented machine and what must be read from it. The allowed list is the affinity handed to
// the reader, a quota of 0.0 means no limit, and threads is the budget expected from the other
// values.
struct Case {
    const char* name;
    Files files;
    std::vector<unsigned> allowed;
    unsigned cores;
    bool hybrid;
    double quota;
    unsigned threads;
};

TEST(CpuResources, ReadsAffinityQuotaCoresAndHybridCpus) {
    // A v2 group is a single line with an empty controller field. The v1 text has a line per
    // hierarchy, so the reader must pick the one naming cpu, not memory or cpuset.
    const Files v2_group = {{"proc/self/cgroup", "0::/user.slice/app.scope\n"}};
    const Files v1_group = {
        {"proc/self/cgroup", "5:memory:/docker/abc\n4:cpu,cpuacct:/docker/abc\n3:cpuset:/\n"}};
    // A hybrid CPU: 4 performance cores with two threads each (CPUs 0-7), 8 efficiency cores.
    Files hybrid = {{"sys/devices/cpu_core/cpus", "0-7\n"},
                    {"sys/devices/cpu_atom/cpus", "8-15\n"}};
    for (unsigned cpu = 0; cpu < 8; ++cpu) {
        // Clearing the lowest bit pairs neighbours: CPU 5 gives low 4 and the list "4-5". This
        // also covers siblings written as a range, where topology() writes them with a comma.
        const unsigned low = cpu & ~1U;
        hybrid["sys/devices/system/cpu/cpu" + std::to_string(cpu) +
               "/topology/thread_siblings_list"] =
            std::to_string(low) + "-" + std::to_string(low + 1) + "\n";
    }
    hybrid = merged(hybrid, topology(8, false, 8));

    // The thread count is the smallest of the cores, the rounded quota and kMostUsefulThreads: 16
    // cores with a quota of 1.5 give 2, while 2 allowed cores with a quota of 6 also give 2. On a
    // hybrid CPU the efficiency cores count only when no performance core is allowed, so {1, 8, 9}
    // is one core but {8, 9, 10} is three.
    const std::vector<Case> cases = {
        {"smt siblings count once", topology(8, true), range(0, 7), 4, false, 0.0, 4},
        {"affinity on two siblings of one core", topology(8, true), {0, 4}, 1, false, 0.0, 1},
        {"affinity on two cores", topology(8, true), {0, 1}, 2, false, 0.0, 2},
        {"no topology files: every cpu a core", {}, range(0, 3), 4, false, 0.0, 4},
        {"more cores than help are capped", topology(32, false), range(0, 31), 32, false, 0.0,
         kMostUsefulThreads},
        {"cgroup v2 quota of one and a half cpus",
         merged(merged(topology(16, false), v2_group),
                {{"sys/fs/cgroup/user.slice/app.scope/cpu.max", "150000 100000\n"}}),
         range(0, 15), 16, false, 1.5, 2},
        {"cgroup v2 without a limit",
         merged(merged(topology(4, false), v2_group),
                {{"sys/fs/cgroup/user.slice/app.scope/cpu.max", "max 100000\n"}}),
         range(0, 3), 4, false, 0.0, 4},
        {"cgroup v2 limit of a parent group",
         merged(merged(topology(16, false), v2_group),
                {{"sys/fs/cgroup/user.slice/app.scope/cpu.max", "max 100000\n"},
                 {"sys/fs/cgroup/user.slice/cpu.max", "200000 100000\n"}}),
         range(0, 15), 16, false, 2.0, 2},
        {"cgroup v2 the smallest limit counts",
         merged(merged(topology(16, false), v2_group),
                {{"sys/fs/cgroup/user.slice/app.scope/cpu.max", "50000 100000\n"},
                 {"sys/fs/cgroup/user.slice/cpu.max", "400000 100000\n"}}),
         range(0, 15), 16, false, 0.5, 1},
        {"cgroup v2 container root group",
         merged(merged(topology(16, false), {{"proc/self/cgroup", "0::/\n"}}),
                {{"sys/fs/cgroup/cpu.max", "300000 100000\n"}}),
         range(0, 15), 16, false, 3.0, 3},
        {"cgroup v1 cfs quota",
         merged(merged(topology(16, false), v1_group),
                {{"sys/fs/cgroup/cpu,cpuacct/docker/abc/cpu.cfs_quota_us", "300000\n"},
                 {"sys/fs/cgroup/cpu,cpuacct/docker/abc/cpu.cfs_period_us", "100000\n"}}),
         range(0, 15), 16, false, 3.0, 3},
        {"cgroup v1 without a limit",
         merged(merged(topology(4, false), v1_group),
                {{"sys/fs/cgroup/cpu,cpuacct/docker/abc/cpu.cfs_quota_us", "-1\n"},
                 {"sys/fs/cgroup/cpu,cpuacct/docker/abc/cpu.cfs_period_us", "100000\n"}}),
         range(0, 3), 4, false, 0.0, 4},
        {"quota and affinity: the smaller wins",
         merged(merged(topology(16, false), v2_group),
                {{"sys/fs/cgroup/user.slice/app.scope/cpu.max", "600000 100000\n"}}),
         {2, 3},
         2,
         false,
         6.0,
         2},
        {"hybrid: performance cores only", hybrid, range(0, 15), 4, true, 0.0, 4},
        {"hybrid: pinned to efficiency cores", hybrid, {8, 9, 10}, 3, true, 0.0, 3},
        {"hybrid: one performance core allowed", hybrid, {1, 8, 9}, 1, true, 0.0, 1},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder for each case, so that no quota or topology file is left over from the
        // one before.
        test::TempFolder root;
        for (const auto& [path, text] : c.files) {
            // The paths in the tables have no leading slash: joining an absolute path would drop
            // the temporary root.
            fs::create_directories((root.path() / path).parent_path());
            // The temporary stream closes at the end of this statement, so the text is on disk
            // before the reader opens the file.
            std::ofstream(root.path() / path) << text;
        }
        const CpuResources resources = read_linux_cpu_resources(root.path(), c.allowed);
        EXPECT_EQ(resources.usable, c.allowed);
        EXPECT_EQ(resources.cores, c.cores);
        EXPECT_EQ(resources.hybrid, c.hybrid);
        EXPECT_DOUBLE_EQ(resources.quota, c.quota);
        EXPECT_EQ(budget_from(resources).threads, c.threads);
    }
}

// The result is sorted and without duplicates. An unreadable item ends the parse but keeps what
// came before it, so "0-1,x,4" loses the 4, and a reversed range adds nothing.
TEST(CpuResources, ParsesCpuLists) {
    const std::vector<std::pair<std::string, std::vector<unsigned>>> cases = {
        {"0-3,8,10-11\n", {0, 1, 2, 3, 8, 10, 11}},
        {"5", {5}},
        {"", {}},
        {"3,1,1-2", {1, 2, 3}},
        {"0-1,x,4", {0, 1}},
        {"4-2", {}},
    };
    for (const auto& [text, cpus] : cases) {
        EXPECT_EQ(parse_cpu_list(text), cpus) << text;
    }
}

// Sixteen cores leave the quota to decide: 1.4 rounds to 1 and 1.5 to 2, 0.2 would round to 0 but
// is raised to 1, and 100 stops at the cap of 8.
TEST(CpuBudget, RoundsTheQuotaAndNeverGoesBelowOneThread) {
    const std::vector<std::pair<double, unsigned>> cases = {{0.2, 1}, {1.0, 1}, {1.4, 1},
                                                            {1.5, 2}, {2.6, 3}, {100.0, 8}};
    for (const auto& [quota, threads] : cases) {
        CpuResources resources;
        resources.usable = range(0, 15);
        resources.cores = 16;
        resources.quota = quota;
        EXPECT_EQ(budget_from(resources).threads, threads) << quota;
    }
    EXPECT_EQ(budget_from(CpuResources{}).threads, 1U);
}

TEST(CpuBudget, FollowsTheAffinityMaskOfTheRunningProcess) {
    cpu_set_t original;
    CPU_ZERO(&original);
    ASSERT_EQ(sched_getaffinity(0, sizeof(original), &original), 0);
    unsigned first = 0;
    // CPU 0 may itself be outside the mask, for example in a container, so the test pins to the
    // first CPU that is allowed.
    while (!CPU_ISSET(first, &original)) {
        ++first;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
    const CpuResources pinned = read_cpu_resources();
    ASSERT_EQ(sched_setaffinity(0, sizeof(original), &original), 0);

    EXPECT_EQ(pinned.usable, std::vector<unsigned>{first});
    EXPECT_EQ(pinned.cores, 1U);
    // The second reading must show the restored mask, so read_cpu_resources cannot keep its first
    // answer.
    const CpuResources all = read_cpu_resources();
    EXPECT_EQ(all.usable.size(), static_cast<std::size_t>(CPU_COUNT(&original)));
    EXPECT_GE(all.cores, 1U);
    EXPECT_LE(all.cores, all.usable.size());
}

TEST(CpuBudget, DescribesItselfForTheLog) {
    CpuResources resources;
    resources.usable = range(0, 3);
    resources.cores = 2;
    resources.quota = 1.5;
    EXPECT_EQ(budget_from(resources).describe(),
              "4 CPUs usable, 2 cores, quota 1.5 CPUs: 2 compute threads");
}

}  // namespace
}  // namespace parlomi::platform

namespace parlomi::platform {
namespace {

// Every CPU is a core of its own here. The count must be at least 1, because cpus - 1 is unsigned.
CpuBudget budget_of(unsigned cpus, double quota = 0.0) {
    CpuResources resources;
    resources.usable = range(0, cpus - 1);
    resources.cores = cpus;
    resources.quota = quota;
    return budget_from(resources);
}

TEST(CpuLoadTest, ThreadsBesideOtherPrograms) {
    // What is free is the CPUs, or a smaller quota, less the others' load, then rounded: 15 - 9.4
    // = 5.6 gives 6, and 4 - 1 = 3 for the quota row. The result is at least 2 unless the budget
    // itself is smaller, as with one CPU.
    const struct {
        unsigned cpus;
        double quota;
        double others_busy;
        unsigned threads;
    } cases[] = {
        {15, 0.0, -1.0, 8},  // unknown load: the budget
        {15, 0.0, 0.0, 8},   // idle: the budget (at most 8)
        {15, 0.0, 6.6, 8},   // 8.4 free
        {15, 0.0, 9.4, 6},   // 5.6 free
        {15, 0.0, 11.6, 3},  // 3.4 free
        {15, 0.0, 15.0, 2},  // every CPU busy: the fewest
        {8, 0.0, 8.0, 2},   {8, 0.0, 3.0, 5},
        {2, 0.0, 2.0, 2},   {1, 0.0, 1.0, 1},  // never more than the budget
        {16, 4.0, 1.0, 3},                     // the quota counts, not the CPUs
    };
    for (const auto& c : cases) {
        EXPECT_EQ(threads_beside(budget_of(c.cpus, c.quota), c.others_busy), c.threads)
            << c.cpus << " CPUs, quota " << c.quota << ", others " << c.others_busy;
    }
}

TEST(CpuLoadTest, OthersBusyLeavesOutThisProcess) {
    CpuTimes before{true, 100.0, 500.0, 10.0};
    // Over 2 s the CPUs ran 14 CPU-seconds, 4 of them this process's: others kept 5 CPUs busy.
    CpuTimes after{true, 102.0, 514.0, 14.0};
    EXPECT_DOUBLE_EQ(others_busy_cpus(before, after), 5.0);
    // Own time now grows by 20 s against 14 s in total, which would make -3 CPUs without the limit
    // at 0.
    after.own_s = 30.0;  // tick rounding can put this process above the total: never below 0
    EXPECT_DOUBLE_EQ(others_busy_cpus(before, after), 0.0);
    CpuTimes soon{true, 100.1, 501.0, 10.0};  // too short an interval to tell
    // A negative result means unknown, which threads_beside answers with the whole budget; 0 would
    // claim an idle machine.
    EXPECT_LT(others_busy_cpus(before, soon), 0.0);
    CpuTimes invalid;
    EXPECT_LT(others_busy_cpus(invalid, after), 0.0);
}

// This machine's reading: a CPU that this process keeps busy shows busy, and not as another
// program's load.
TEST(CpuLoadTest, ReadsABusyLoopOnThisMachine) {
    const auto usable = read_cpu_resources().usable;
    ASSERT_FALSE(usable.empty());
    // Reading just the CPU that will spin keeps load on the other CPUs out of busy_s.
    const std::vector<unsigned> one{usable.front()};
    const CpuTimes before = read_cpu_times(one);
    ASSERT_TRUE(before.valid);
    // Spin here (this process) on the CPU being read until it ran 0.4 s (other programs may
    // take their share of that CPU meanwhile).
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(usable.front(), &set);
    cpu_set_t old;
    ASSERT_EQ(sched_getaffinity(0, sizeof old, &old), 0);
    // Without the pin the scheduler could move the loop to a CPU that is not being read.
    ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
    // Bounds the wait when other programs starve this thread; the check on own_s then fails
    // instead of the test hanging.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Volatile keeps the compiler from removing a loop whose result nobody uses.
    volatile unsigned long spins = 0;
    auto thread_seconds = [] {
        timespec t{};
        // This clock advances only while the thread runs, so time spent waiting for the CPU does
        // not count towards the 0.4 s.
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
    };
    const double started = thread_seconds();
    do {
        for (int i = 0; i < 100000; ++i) {
            spins = spins + 1;
        }
    } while (thread_seconds() - started < 0.4 && std::chrono::steady_clock::now() < give_up);
    sched_setaffinity(0, sizeof old, &old);
    const CpuTimes after = read_cpu_times(one);
    ASSERT_TRUE(after.valid);
    EXPECT_GE(after.own_s - before.own_s, 0.35);
    EXPECT_GE(after.busy_s - before.busy_s, 0.3);  // the CPU was busy: with us
    // One CPU cannot be more than fully busy: what others used and what we used add up to at
    // most one CPU (counted twice, our spinning would make it nearly two).
    const double others = others_busy_cpus(before, after);
    // The share of one CPU that this process used: 0.4 s of work in 0.5 s is 0.8, which leaves
    // others at most about 0.2. Counted twice the sum would be 1.6, well above the limit of 1.15,
    // which leaves some room for coarse clocks.
    const double ours = (after.own_s - before.own_s) / (after.wall_s - before.wall_s);
    // Also proves that the load was known, since a negative value would mean it could not be told.
    EXPECT_GE(others, 0.0);
    EXPECT_LE(others + ours, 1.15) << "our own spinning counted as another program's";
}

}  // namespace
}  // namespace parlomi::platform
