#pragma once
// How many cores this process may keep busy: the CPUs of its affinity mask
// (taskset, a container's cpuset), capped by its cgroup's CPU quota when one
// is set. Thread pools size themselves from this, never from the machine's
// CPU count, so a process confined to a few cores does not oversubscribe
// them.

#include <optional>
#include <string_view>

namespace SB {

// At least 1. The affinity mask is read on every call (one system call),
// the cgroup's quota once per process; any thread.
unsigned UsableCores();

// The whole cores a cgroup's quota allows, from the text of cgroup v2's
// cpu.max ("QUOTA PERIOD" or "max PERIOD"), rounded up; nothing when there
// is no quota or the text is not of that form.
std::optional<unsigned> CoresOfCpuMax(std::string_view text);

// The same from cgroup v1's cpu.cfs_quota_us and cpu.cfs_period_us texts
// (a quota of -1 means none).
std::optional<unsigned> CoresOfCfsQuota(std::string_view quota, std::string_view period);

}  // namespace SB
