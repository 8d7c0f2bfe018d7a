#pragma once
// How many compute threads the engines (speech recognizer, model conversion, text corrector)
// run: one rule for all of them, from the processors this process may actually use.
//
// The processors come from the machine as it is: the CPU affinity mask (a process started on
// a few CPUs stays there), the CPU quota of its control group or job (a container limited to
// 2 CPUs of 16), and the physical cores among them (SMT siblings share one core's arithmetic
// units, so a second thread per core adds nothing to a matrix product); on hybrid CPUs only
// the performance cores count, as long as the process may use any.

#include <string>
#include <vector>

namespace parlomi::platform {

// The processors this process may use, as the system reports them.
struct CpuResources {
    std::vector<unsigned> usable;  // logical CPUs in the affinity mask
    unsigned cores = 0;            // physical cores among them (performance cores on hybrid CPUs)
    bool hybrid = false;           // the CPU has performance and efficiency cores
    double quota = 0.0;            // CPUs' worth of time the quota allows; 0 = no quota
};

struct CpuBudget {
    CpuResources resources;
    // Threads of one engine computation: one per core the process may use, no more than its
    // quota runs at once, at most kMostUsefulThreads, at least 1.
    unsigned threads = 1;

    // One line for the log, e.g. "15 CPUs usable, 15 cores, no quota: 8 compute threads".
    std::string describe() const;
};

// More threads than this stopped making a transcription faster (measured with
// bench_recognizer on 1 to 16 cores): each one adds a share of every barrier of the engine's
// many small steps, and the matrix products no longer get faster beyond it.
inline constexpr unsigned kMostUsefulThreads = 8;

// The rule, for given resources.
CpuBudget budget_from(const CpuResources& resources);

// Fewest threads a computation gets when other programs keep the CPUs busy: two threads were the
// fastest beside a busy loop on every CPU (2 and 8 CPUs, bench_cpu), ahead of one.
inline constexpr unsigned kFewestBusyThreads = 2;

// Processor time since boot of the CPUs this process may use, and of this process.
struct CpuTimes {
    bool valid = false;
    double wall_s = 0.0;  // steady clock
    double busy_s = 0.0;  // CPU-seconds those CPUs ran anything (all programs; steal counts)
    double own_s = 0.0;   // CPU-seconds this process ran
};

// CPUs' worth of time that other programs kept the usable CPUs busy between two readings, or
// a negative value when the readings cannot tell (invalid, or less than kShortestSample apart).
inline constexpr double kShortestSample = 0.25;
double others_busy_cpus(const CpuTimes& before, const CpuTimes& after);

// The threads of a computation that starts now: the budget's, or as many as the CPUs that other
// programs left free (at least kFewestBusyThreads, never more than the budget). `others_busy`
// below 0 (unknown) keeps the budget.
unsigned threads_beside(const CpuBudget& budget, double others_busy);

// compute_threads() for a computation that starts now: fewer when other programs kept this
// process's CPUs busy since the previous call (or since the budget was read), as measured over
// at least kShortestSample; within a shorter interval the previous answer holds. PARLOMI_THREADS
// fixes the count. `others_busy`, when given, receives the measured load (negative: unknown).
unsigned compute_threads_now(double* others_busy = nullptr);

// This system's processor times (implemented per system; invalid where it cannot tell).
CpuTimes read_cpu_times(const std::vector<unsigned>& cpus);

// This process's budget, read once (the first call) and kept. The environment variable
// PARLOMI_THREADS, a whole number from 1, replaces the computed thread count.
const CpuBudget& cpu_budget();

// The compute threads of cpu_budget().
unsigned compute_threads();

// This system's view of the processors (implemented per system).
CpuResources read_cpu_resources();

// "0-3,8,10-11" -> {0,1,2,3,8,10,11}; blanks and a final line feed are ignored; a malformed
// part ends the list there.
std::vector<unsigned> parse_cpu_list(const std::string& text);

}  // namespace parlomi::platform
