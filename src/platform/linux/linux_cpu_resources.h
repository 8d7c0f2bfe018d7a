#pragma once
// The processors of a Linux process, read from the files of /proc and /sys under `root` ("/"
// for the running system; a folder of fixture files in tests): `allowed` is the affinity mask.
//
// - Quota: the process's control group from <root>/proc/self/cgroup; with cgroup v2, cpu.max
//   ("150000 100000" = 1.5 CPUs, "max 100000" = none) of that group and of every group above
//   it, the smallest counting; with cgroup v1, cpu.cfs_quota_us / cpu.cfs_period_us of the cpu
//   controller's group the same way.
// - Cores: CPUs that list each other in topology/thread_siblings_list are one core; a CPU
//   without topology files counts as a core of its own.
// - Hybrid CPUs: <root>/sys/devices/cpu_core/cpus lists the performance cores' CPUs; when the
//   process may use some of them, only those count.

#include "cpu_budget.h"

#include <filesystem>
#include <vector>

namespace parlomi::platform {

CpuResources read_linux_cpu_resources(const std::filesystem::path& root,
                                      std::vector<unsigned> allowed);

}  // namespace parlomi::platform
