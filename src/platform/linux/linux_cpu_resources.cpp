// The processors a Linux process may use: affinity mask, control group quota, topology.

#include "linux_cpu_resources.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace parlomi::platform {

namespace fs = std::filesystem;

namespace {

// False for a file that is missing or empty; a blank first line counts as read.
bool read_first_line(const fs::path& path, std::string& line) {
    std::ifstream in(path);
    return in && static_cast<bool>(std::getline(in, line));
}

// The group's path below the hierarchy's mount point, and every group above it up to the mount
// point itself, deepest first.
std::vector<fs::path> group_and_ancestors(const fs::path& mount, const std::string& group) {
    std::vector<fs::path> folders;
    // The leading slash must go, because joining an absolute path would replace `mount`. "/a/b"
    // gives mount/a/b, mount/a, mount; "/" gives the mount alone.
    fs::path relative = fs::path(group).relative_path();
    while (true) {
        folders.push_back(relative.empty() ? mount : mount / relative);
        if (relative.empty()) {
            break;
        }
        relative = relative.parent_path();
    }
    return folders;
}

// "150000 100000" -> 1.5; "max ..." or anything unreadable -> 0.
double cgroup2_quota(const fs::path& folder) {
    std::string line;
    if (!read_first_line(folder / "cpu.max", line)) {
        return 0.0;
    }
    std::istringstream fields(line);
    std::string quota;
    double period = 0.0;
    // The quota is read as text first because it may be the word "max"; the period check keeps the
    // division below from dividing by zero.
    if (!(fields >> quota >> period) || quota == "max" || period <= 0.0) {
        return 0.0;
    }
    try {
        const double value = std::stod(quota);
        return value > 0.0 ? value / period : 0.0;
    } catch (const std::exception&) {
        return 0.0;
    }
}

double cgroup1_quota(const fs::path& folder) {
    std::string quota_line;
    std::string period_line;
    if (!read_first_line(folder / "cpu.cfs_quota_us", quota_line) ||
        !read_first_line(folder / "cpu.cfs_period_us", period_line)) {
        return 0.0;
    }
    try {
        const double quota = std::stod(quota_line);  // -1: no limit
        const double period = std::stod(period_line);
        return quota > 0.0 && period > 0.0 ? quota / period : 0.0;
    } catch (const std::exception&) {
        return 0.0;
    }
}

// The smallest positive quota among the folders; 0 when none has one.
template <typename Reader>
double smallest_quota(const std::vector<fs::path>& folders, Reader read) {
    double smallest = 0.0;
    for (const fs::path& folder : folders) {
        const double quota = read(folder);
        // Every ancestor's limit binds too, so the tightest wins: 4.0 on the group and 1.5 on its
        // parent give 1.5. Zero in `smallest` means none found yet.
        if (quota > 0.0 && (smallest == 0.0 || quota < smallest)) {
            smallest = quota;
        }
    }
    return smallest;
}

// Goes through the process's group memberships in file order and returns the first positive quota,
// in processors. A line without one doesn't end the search, since a system can have both cgroup
// versions mounted.
double read_quota(const fs::path& root) {
    std::ifstream groups(root / "proc/self/cgroup");
    std::string line;
    const fs::path cgroup_root = root / "sys/fs/cgroup";
    while (std::getline(groups, line)) {
        // "hierarchy:controllers:path"; cgroup v2 is "0::path".
        const auto first = line.find(':');
        // When the first colon is missing, the search starts at npos and finds nothing, so both
        // checks below hold.
        const auto second = line.find(':', first == std::string::npos ? first : first + 1);
        if (first == std::string::npos || second == std::string::npos) {
            continue;
        }
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string group = line.substr(second + 1);
        if (controllers.empty()) {
            if (const double quota =
                    smallest_quota(group_and_ancestors(cgroup_root, group), cgroup2_quota);
                quota > 0.0) {
                return quota;
            }
            continue;
        }
        std::stringstream names(controllers);
        std::string name;
        bool has_cpu = false;
        while (std::getline(names, name, ',')) {
            // Whole names are compared, so "cpuset" and "cpuacct" alone do not match.
            has_cpu = has_cpu || name == "cpu";
        }
        if (!has_cpu) {
            continue;
        }
        // The cpu controller is mounted under its own name or with cpuacct.
        for (const char* mount_name : {"cpu,cpuacct", "cpu", "cpuacct,cpu"}) {
            const fs::path mount = cgroup_root / mount_name;
            std::error_code ec;
            if (!fs::is_directory(mount, ec)) {
                continue;
            }
            // Inside a container the group path of the host may not exist below the mount:
            // the container's own group is the mount point then.
            std::vector<fs::path> folders = group_and_ancestors(mount, group);
            // Folders that don't exist read as 0 and drop out, which leaves the mount point's own
            // quota to count.
            if (const double quota = smallest_quota(folders, cgroup1_quota); quota > 0.0) {
                return quota;
            }
            // Only the first mount name that exists is read; the others are not tried after it.
            break;
        }
    }
    return 0.0;
}

}  // namespace

// Reads everything below `root`, so a folder with the same layout can take the place of the real
// system tree. `allowed` may come unsorted and with duplicates; the intersection below needs it
// sorted.
CpuResources read_linux_cpu_resources(const fs::path& root, std::vector<unsigned> allowed) {
    std::sort(allowed.begin(), allowed.end());
    allowed.erase(std::unique(allowed.begin(), allowed.end()), allowed.end());

    CpuResources resources;
    resources.usable = allowed;
    resources.quota = read_quota(root);

    // Only the core count is narrowed to performance processors; `usable` keeps all the allowed
    // ones.
    std::vector<unsigned> counted = allowed;
    std::string performance_line;
    if (read_first_line(root / "sys/devices/cpu_core/cpus", performance_line)) {
        const std::vector<unsigned> performance = parse_cpu_list(performance_line);
        std::vector<unsigned> usable_performance;
        std::set_intersection(allowed.begin(), allowed.end(), performance.begin(),
                              performance.end(), std::back_inserter(usable_performance));
        // Describes the machine, not this process: it is set even when the affinity mask leaves
        // out every performance processor.
        resources.hybrid = !performance.empty();
        // With no performance processor allowed, all allowed ones are counted, so the core count
        // does not drop to 0.
        if (!usable_performance.empty()) {
            counted = usable_performance;
        }
    }

    // One core per distinct sibling set, identified by its lowest CPU.
    std::set<unsigned> cores;
    // With processors 0 to 3 and sibling lists "0-1" and "2-3", the set ends as {0, 2}: two cores.
    for (unsigned cpu : counted) {
        std::string siblings_line;
        const fs::path siblings = root / "sys/devices/system/cpu" / ("cpu" + std::to_string(cpu)) /
                                  "topology/thread_siblings_list";
        std::vector<unsigned> siblings_of_cpu;
        if (read_first_line(siblings, siblings_line)) {
            siblings_of_cpu = parse_cpu_list(siblings_line);
        }
        // A processor whose sibling list can't be read counts as a core of its own.
        cores.insert(siblings_of_cpu.empty() ? cpu : siblings_of_cpu.front());
    }
    resources.cores = static_cast<unsigned>(cores.size());
    return resources;
}

// Takes the allowed processors from the affinity mask and hands them to read_linux_cpu_resources()
// with the real root.
CpuResources read_cpu_resources() {
    std::vector<unsigned> allowed;
    const long configured = ::sysconf(_SC_NPROCESSORS_CONF);
    // The kernel refuses a mask smaller than its own, hence the generous minimum; it also covers
    // sysconf() returning -1.
    const int capacity = static_cast<int>(std::max(1024L, configured));
    if (cpu_set_t* set = CPU_ALLOC(capacity)) {
        const std::size_t size = CPU_ALLOC_SIZE(capacity);
        CPU_ZERO_S(size, set);
        if (::sched_getaffinity(0, size, set) == 0) {
            for (int cpu = 0; cpu < capacity; ++cpu) {
                if (CPU_ISSET_S(cpu, size, set)) {
                    allowed.push_back(static_cast<unsigned>(cpu));
                }
            }
        }
        CPU_FREE(set);
    }
    // Reached when the mask could not be allocated or read. Processors are then assumed to be
    // numbered from 0 without gaps, and there is at least one.
    if (allowed.empty()) {
        const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
        for (long cpu = 0; cpu < std::max(1L, online); ++cpu) {
            allowed.push_back(static_cast<unsigned>(cpu));
        }
    }
    return read_linux_cpu_resources("/", std::move(allowed));
}

// The values are running totals, and the wall time has an arbitrary start, so a load comes from
// the difference between two calls with the same `cpus`.
CpuTimes read_cpu_times(const std::vector<unsigned>& cpus) {
    // /proc/stat: "cpuN user nice system idle iowait irq softirq steal guest guest_nice" in
    // clock ticks; guest time is part of user time already, idle and iowait are not busy.
    CpuTimes times;
    std::ifstream stat("/proc/stat");
    const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
    if (!stat || ticks_per_second <= 0) {
        return times;
    }
    std::set<unsigned> wanted(cpus.begin(), cpus.end());
    unsigned long long busy_ticks = 0;
    std::size_t found = 0;
    std::string line;
    while (std::getline(stat, line)) {
        // The digit test skips the "cpu" line that sums all processors, which would count
        // everything twice.
        if (line.size() < 4 || line.compare(0, 3, "cpu") != 0 || line[3] < '0' || line[3] > '9') {
            continue;
        }
        std::istringstream fields(line.substr(3));
        unsigned cpu = 0;
        unsigned long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0,
                           softirq = 0, steal = 0;
        fields >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal;
        // A line with fewer than these nine numbers is skipped. A wanted processor that has no
        // line adds nothing, while the others still count.
        if (fields.fail() || wanted.count(cpu) == 0) {
            continue;
        }
        busy_ticks += user + nice + system + irq + softirq + steal;
        ++found;
    }
    rusage own{};
    // Without a single matching processor there is no busy time to report, so `valid` is not set.
    if (found == 0 || ::getrusage(RUSAGE_SELF, &own) != 0) {
        return times;
    }
    times.valid = true;
    times.wall_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    // At 100 ticks per second, 250 busy ticks are 2.5 s, summed over the wanted processors; it can
    // therefore grow faster than wall time.
    times.busy_s = static_cast<double>(busy_ticks) / static_cast<double>(ticks_per_second);
    // User plus kernel time of all this process's threads, on whichever processors they ran, not
    // only those in `cpus`.
    times.own_s = static_cast<double>(own.ru_utime.tv_sec + own.ru_stime.tv_sec) +
                  1e-6 * static_cast<double>(own.ru_utime.tv_usec + own.ru_stime.tv_usec);
    return times;
}

}  // namespace parlomi::platform
