/*
 * Combines the scheduler's affinity mask with the control group's quota and returns the smaller.
 * Any failure to read or parse the quota leaves the affinity count, and both are at least 1.
 */
#include <sched.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "http/usable_cpus.hpp"

namespace ornika {
namespace {

std::optional<std::string> ContentOf(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

unsigned AffinityCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The call fails when the kernel's mask is larger than cpu_set_t; hardware_concurrency may
  // return 0, hence the floor.
  if (sched_getaffinity(0, sizeof set, &set) != 0) return std::max(1U, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

std::optional<unsigned> QuotaCount() {
  const auto groups = ContentOf("/proc/self/cgroup");
  if (!groups) return std::nullopt;
  const auto path = UnifiedCgroupPath(*groups);
  if (!path) return std::nullopt;
  // A root path is dropped to avoid a double slash; "/a" reads /sys/fs/cgroup/a/cpu.max.
  const auto cpuMax = ContentOf("/sys/fs/cgroup" + (*path == "/" ? std::string() : *path) + "/cpu.max");
  if (!cpuMax) return std::nullopt;
  return CpusOfQuota(*cpuMax);
}

}  // namespace

unsigned UsableCpuCount() {
  const unsigned affinity = AffinityCount();
  const auto quota = QuotaCount();
  return quota ? std::min(affinity, *quota) : affinity;
}

}  // namespace ornika
