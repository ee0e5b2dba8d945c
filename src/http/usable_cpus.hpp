// How many CPUs this process may keep busy: the CPUs its affinity allows (taskset, a unit's
// CPUAffinity=), further limited by a CPU quota of its control group, rather than every CPU of
// the machine. The server starts one event loop per usable CPU.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ornika {

// At least 1.
[[nodiscard]] unsigned UsableCpuCount();

// The CPUs a quota in the text of a control group's cpu.max ("QUOTA PERIOD", both in
// microseconds) amounts to, rounded up and at least 1; nothing when it sets no limit ("max ...")
// or does not parse.
[[nodiscard]] std::optional<unsigned> CpusOfQuota(std::string_view cpuMax);

// The path of the process's unified (v2) control group in the text of /proc/self/cgroup (its
// line "0::/path"); nothing when there is none.
[[nodiscard]] std::optional<std::string> UnifiedCgroupPath(std::string_view procSelfCgroup);

}  // namespace ornika
