/*
 * Works out how many threads to compute with, from the CPUs this process may use and from how busy
 * other programs keep them. A fixed budget is computed once, on first use, from the cores, the
 * quota and an optional environment variable. Later calls compare CPU times with the previous
 * reading and lower the thread count when others are busy. The previous reading and the last
 * answer are shared by all callers under one lock.
 */
#include "cpu_budget.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <sstream>

namespace parlomi::platform {

namespace {

// Returns 0 for no override: "8" gives 8, while "8x", "0" and "2000" are ignored. Text without
// digits fails too, because strtol then leaves `end` at its start.
unsigned thread_override() {
    const char* text = std::getenv("PARLOMI_THREADS");
    if (text == nullptr || *text == '\0') {
        return 0;
    }
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (*end != '\0' || value < 1 || value > 1024) {
        return 0;
    }
    return static_cast<unsigned>(value);
}

}  // namespace

// "0-2,8" gives 0, 1, 2, 8. The first malformed part ends the parsing but what came before is
// kept: "0-1,x,5" gives 0, 1.
std::vector<unsigned> parse_cpu_list(const std::string& text) {
    std::vector<unsigned> cpus;
    std::string cleaned;
    for (char c : text) {
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t') {
            cleaned += c;
        }
    }
    std::stringstream parts(cleaned);
    std::string part;
    while (std::getline(parts, part, ',')) {
        if (part.empty()) {
            continue;
        }
        const auto dash = part.find('-');
        try {
            std::size_t used = 0;
            const unsigned long first = std::stoul(part.substr(0, dash), &used);
            // stoul stops quietly at the first odd character, so the count of characters used must
            // match, or "3x" would pass as 3.
            if (used != (dash == std::string::npos ? part.size() : dash)) {
                break;
            }
            unsigned long last = first;
            if (dash != std::string::npos) {
                const std::string tail = part.substr(dash + 1);
                last = std::stoul(tail, &used);
                // The limit on the span keeps one mistyped range from filling memory.
                if (used != tail.size() || last < first || last - first > 65535) {
                    break;
                }
            }
            for (unsigned long cpu = first; cpu <= last; ++cpu) {
                cpus.push_back(static_cast<unsigned>(cpu));
            }
        } catch (const std::exception&) {
            break;
        }
    }
    std::sort(cpus.begin(), cpus.end());
    cpus.erase(std::unique(cpus.begin(), cpus.end()), cpus.end());
    return cpus;
}

CpuBudget budget_from(const CpuResources& resources) {
    CpuBudget budget;
    budget.resources = resources;
    unsigned threads = resources.cores;
    if (threads == 0) {
        threads = static_cast<unsigned>(resources.usable.size());
    }
    if (resources.quota > 0.0) {
        // A quota of 1.5 CPUs keeps two threads busy three quarters of the time: more work
        // done than by one thread, so the quota is rounded to the nearest whole CPU.
        const auto quota_threads =
            static_cast<unsigned>(std::max(1.0, std::floor(resources.quota + 0.5)));
        threads = std::min(threads, quota_threads);
    }
    // At least one thread remains even when neither cores nor usable CPUs are known.
    budget.threads = std::clamp(threads, 1U, kMostUsefulThreads);
    return budget;
}

std::string CpuBudget::describe() const {
    std::ostringstream line;
    line << resources.usable.size() << (resources.usable.size() == 1 ? " CPU" : " CPUs")
         << " usable, " << resources.cores << (resources.hybrid ? " performance" : "")
         << (resources.cores == 1 ? " core, " : " cores, ");
    if (resources.quota > 0.0) {
        line << "quota " << resources.quota << " CPUs";
    } else {
        line << "no quota";
    }
    line << ": " << threads << (threads == 1 ? " compute thread" : " compute threads");
    return line.str();
}

// With 2 s between readings, 6 s of busy time and 2 s of it our own, the others kept (6 - 2) / 2 =
// 2 CPUs busy. -1 means that the readings cannot tell.
double others_busy_cpus(const CpuTimes& before, const CpuTimes& after) {
    const double wall = after.wall_s - before.wall_s;
    if (!before.valid || !after.valid || wall < kShortestSample) {
        return -1.0;
    }
    const double others = (after.busy_s - before.busy_s) - (after.own_s - before.own_s);
    return std::max(0.0, others / wall);
}

unsigned threads_beside(const CpuBudget& budget, double others_busy) {
    if (others_busy < 0.0) {
        return budget.threads;
    }
    double usable = static_cast<double>(budget.resources.usable.size());
    if (budget.resources.quota > 0.0) {
        usable = std::min(usable, budget.resources.quota);
    }
    // With 8 usable CPUs and 2.6 of them busy, floor(5.9) leaves 5.
    const double free_cpus = std::floor(usable - others_busy + 0.5);
    const unsigned fewest = std::min(kFewestBusyThreads, budget.threads);
    // Compared as a double before the cast: the value can be negative, which must not be converted
    // to unsigned.
    if (free_cpus <= static_cast<double>(fewest)) {
        return fewest;
    }
    return std::min(budget.threads, static_cast<unsigned>(free_cpus));
}

namespace {

struct LoadSampler {
    std::mutex mutex;
    CpuTimes last;
    unsigned threads = 0;
    double others = -1.0;
};

LoadSampler& sampler() {
    static LoadSampler s;
    return s;
}

}  // namespace

const CpuBudget& cpu_budget() {
    static const CpuBudget budget = [] {
        CpuBudget computed = budget_from(read_cpu_resources());
        // Applied after the budget's own limits, so a forced count may exceed kMostUsefulThreads.
        if (const unsigned forced = thread_override(); forced != 0) {
            computed.threads = forced;
        }
        // The first reading: the first computation compares with it.
        LoadSampler& s = sampler();
        const std::lock_guard lock(s.mutex);
        s.last = read_cpu_times(computed.resources.usable);
        s.threads = computed.threads;
        return computed;
    }();
    return budget;
}

unsigned compute_threads_now(double* others_busy) {
    // Must come before the lock: the first call of cpu_budget() takes the same mutex, and locking
    // it twice would deadlock.
    const CpuBudget& budget = cpu_budget();
    LoadSampler& s = sampler();
    const std::lock_guard lock(s.mutex);
    if (thread_override() == 0) {
        const CpuTimes now = read_cpu_times(budget.resources.usable);
        const double others = others_busy_cpus(s.last, now);
        // A reading too soon after the last one changes nothing, so the interval keeps growing
        // until it is long enough to judge. An invalid reading brings back the full budget.
        if (others >= 0.0 || !now.valid) {
            s.others = others;
            s.threads = threads_beside(budget, others);
            s.last = now;
        }
    }
    if (others_busy != nullptr) {
        *others_busy = s.others;
    }
    return s.threads;
}

unsigned compute_threads() {
    return cpu_budget().threads;
}

}  // namespace parlomi::platform
