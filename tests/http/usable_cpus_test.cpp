#include "http/usable_cpus.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>

namespace ornika {
namespace {

TEST(UsableCpusTest, QuotaOfCpuMaxText) {
  struct Case {
    const char* text;
    std::optional<unsigned> cpus;
  };
  const Case cases[] = {
      {"max 100000\n", std::nullopt},  // no limit
      {"50000 100000\n", 1U},          // half a CPU still needs one loop
      {"150000 100000\n", 2U},         // rounded up
      {"200000 100000", 2U},           // exact, without a line end
      {"1000 100000\n", 1U},           // at least one
      {"", std::nullopt},              // malformed from here on
      {"100000\n", std::nullopt},
      {"abc 100000\n", std::nullopt},
      {"50000 0\n", std::nullopt},
      {"50000 100000 7\n", std::nullopt},
      {"-50000 100000\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(CpusOfQuota(c.text), c.cpus);
  }
}

TEST(UsableCpusTest, UnifiedGroupOfProcSelfCgroup) {
  struct Case {
    const char* text;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"0::/\n", "/"},
      {"0::/system.slice/ornika-connector.service\n", "/system.slice/ornika-connector.service"},
      {"4:memory:/a\n1:cpu:/b\n0::/user.slice\n", "/user.slice"},
      {"4:memory:/a\n1:cpu:/b\n", std::nullopt},  // v1 only
      {"", std::nullopt},
      {"0::relative\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(UnifiedCgroupPath(c.text), c.path);
  }
}

// Restores the calling thread's affinity however the test ends.
class AffinityRestorer {
 public:
  AffinityRestorer() : ok_(sched_getaffinity(0, sizeof saved_, &saved_) == 0) {}
  ~AffinityRestorer() {
    if (ok_) sched_setaffinity(0, sizeof saved_, &saved_);
  }
  AffinityRestorer(const AffinityRestorer&) = delete;
  AffinityRestorer& operator=(const AffinityRestorer&) = delete;
  [[nodiscard]] bool Ok() const { return ok_; }
  [[nodiscard]] const cpu_set_t& Saved() const { return saved_; }

 private:
  cpu_set_t saved_{};
  bool ok_ = false;
};

TEST(UsableCpusTest, FollowsTheAffinityMask) {
  const AffinityRestorer restorer;
  ASSERT_TRUE(restorer.Ok());
  const unsigned all = UsableCpuCount();
  ASSERT_GE(all, 1U);
  // The first one and, where there are several, two of the CPUs allowed now.
  for (int wanted = 1; wanted <= std::min(2, CPU_COUNT(&restorer.Saved())); ++wanted) {
    SCOPED_TRACE(wanted);
    cpu_set_t set;
    CPU_ZERO(&set);
    int taken = 0;
    for (std::size_t cpu = 0; cpu < CPU_SETSIZE && taken < wanted; ++cpu) {
      if (CPU_ISSET(cpu, &restorer.Saved())) {
        CPU_SET(cpu, &set);
        ++taken;
      }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
    // A CPU quota may allow fewer than the mask, never more.
    EXPECT_EQ(UsableCpuCount(), std::min(static_cast<unsigned>(wanted), all));
  }
}

}  // namespace
}  // namespace ornika
