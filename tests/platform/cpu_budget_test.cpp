#include "cpu_budget.h"
#include "linux_cpu_resources.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace parlomi::platform {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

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
            const unsigned low = first + (cpu - first) % half;
            siblings = std::to_string(low) + "," + std::to_string(low + half);
        }
        files["sys/devices/system/cpu/cpu" + std::to_string(cpu) +
              "/topology/thread_siblings_list"] = siblings + "\n";
    }
    return files;
}

Files merged(Files a, const Files& b) {
    a.insert(b.begin(), b.end());
    return a;
}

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
    const Files v2_group = {{"proc/self/cgroup", "0::/user.slice/app.scope\n"}};
    const Files v1_group = {
        {"proc/self/cgroup", "5:memory:/docker/abc\n4:cpu,cpuacct:/docker/abc\n3:cpuset:/\n"}};
    // A hybrid CPU: 4 performance cores with two threads each (CPUs 0-7), 8 efficiency cores.
    Files hybrid = {{"sys/devices/cpu_core/cpus", "0-7\n"},
                    {"sys/devices/cpu_atom/cpus", "8-15\n"}};
    for (unsigned cpu = 0; cpu < 8; ++cpu) {
        const unsigned low = cpu & ~1U;
        hybrid["sys/devices/system/cpu/cpu" + std::to_string(cpu) +
               "/topology/thread_siblings_list"] =
            std::to_string(low) + "-" + std::to_string(low + 1) + "\n";
    }
    hybrid = merged(hybrid, topology(8, false, 8));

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
        test::TempFolder root;
        for (const auto& [path, text] : c.files) {
            fs::create_directories((root.path() / path).parent_path());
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
