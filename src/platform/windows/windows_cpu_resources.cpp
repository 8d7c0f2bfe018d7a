// The processors a Windows process may use: its affinity mask within its processor group, the
// physical cores among them (performance cores on hybrid CPUs), and a job object's hard CPU
// rate limit.

#include "cpu_budget.h"

#include <windows.h>

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <vector>

namespace parlomi::platform {

namespace {

// The core's efficiency class (higher: faster), the byte after Flags. Older SDK headers (and
// MinGW-w64's) still call it Reserved.
BYTE efficiency_class(const PROCESSOR_RELATIONSHIP& core) {
    return reinterpret_cast<const BYTE*>(&core.Flags)[1];
}

unsigned count_bits(std::uint64_t mask) {
    return static_cast<unsigned>(std::bitset<64>(mask).count());
}

// CPUs' worth of time a hard-capped job allows; 0 when the process is in no such job.
double job_quota(unsigned logical_processors) {
    JOBOBJECT_CPU_RATE_CONTROL_INFORMATION rate{};
    DWORD returned = 0;
    if (!::QueryInformationJobObject(nullptr, JobObjectCpuRateControlInformation, &rate,
                                     sizeof(rate), &returned)) {
        return 0.0;
    }
    const DWORD hard_cap =
        JOB_OBJECT_CPU_RATE_CONTROL_ENABLE | JOB_OBJECT_CPU_RATE_CONTROL_HARD_CAP;
    if ((rate.ControlFlags & hard_cap) != hard_cap || rate.CpuRate == 0) {
        return 0.0;
    }
    // CpuRate: hundredths of a percent of all the machine's processors.
    return static_cast<double>(rate.CpuRate) / 10000.0 * logical_processors;
}

}  // namespace

CpuResources read_cpu_resources() {
    CpuResources resources;
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process_mask, &system_mask) ||
        process_mask == 0) {
        process_mask = ~static_cast<DWORD_PTR>(0);
    }
    USHORT group = 0;
    USHORT group_count = 1;
    ::GetProcessGroupAffinity(::GetCurrentProcess(), &group_count, &group);

    DWORD length = 0;
    ::GetLogicalProcessorInformationEx(RelationProcessorCore, nullptr, &length);
    std::vector<std::uint8_t> buffer(length);
    auto* first = reinterpret_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(buffer.data());
    struct Core {
        std::uint64_t usable_mask;
        BYTE efficiency;
    };
    std::vector<Core> cores;
    if (length != 0 && ::GetLogicalProcessorInformationEx(RelationProcessorCore, first, &length)) {
        for (DWORD offset = 0; offset < length;) {
            const auto* entry = reinterpret_cast<const SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(
                buffer.data() + offset);
            const PROCESSOR_RELATIONSHIP& core = entry->Processor;
            for (WORD g = 0; g < core.GroupCount; ++g) {
                if (core.GroupMask[g].Group != group) {
                    continue;
                }
                const std::uint64_t usable = core.GroupMask[g].Mask & process_mask;
                if (usable != 0) {
                    cores.push_back({usable, efficiency_class(core)});
                }
            }
            offset += entry->Size;
        }
    }

    BYTE best = 0;
    BYTE worst = 0xFF;
    for (const Core& core : cores) {
        best = std::max(best, core.efficiency);
        worst = std::min(worst, core.efficiency);
    }
    resources.hybrid = !cores.empty() && best != worst;
    for (const Core& core : cores) {
        for (unsigned bit = 0; bit < 64; ++bit) {
            if ((core.usable_mask >> bit) & 1U) {
                resources.usable.push_back(group * 64U + bit);
            }
        }
        if (core.efficiency == best) {
            ++resources.cores;
        }
    }
    if (resources.usable.empty()) {
        const unsigned logical = count_bits(process_mask);
        for (unsigned cpu = 0; cpu < logical; ++cpu) {
            resources.usable.push_back(cpu);
        }
        resources.cores = logical;
    }
    resources.quota = job_quota(::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS));
    return resources;
}

CpuTimes read_cpu_times(const std::vector<unsigned>& cpus) {
    // All processors of the system (Windows tells no times per processor here), in 100 ns
    // units; the kernel time includes the idle time. A process kept to some of them cannot
    // tell what the others do on its own.
    CpuTimes times;
    if (cpus.size() < ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS)) {
        return times;
    }
    FILETIME idle, kernel, user, created, exited, own_kernel, own_user;
    if (!::GetSystemTimes(&idle, &kernel, &user) ||
        !::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &own_kernel, &own_user)) {
        return times;
    }
    auto seconds = [](const FILETIME& t) {
        return static_cast<double>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) |
                                   t.dwLowDateTime) *
               1e-7;
    };
    times.valid = true;
    times.wall_s = static_cast<double>(::GetTickCount64()) * 1e-3;
    times.busy_s = seconds(kernel) - seconds(idle) + seconds(user);
    times.own_s = seconds(own_kernel) + seconds(own_user);
    return times;
}

}  // namespace parlomi::platform
