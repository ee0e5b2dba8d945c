/*
 * Parses kernel text without opening files itself: both public functions return nullopt when the
 * text yields no answer, which the caller treats as no quota.
 */
#include "http/usable_cpus.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>

namespace ornika {
namespace {

std::optional<std::uint64_t> NumberOf(std::string_view text) {
  std::uint64_t value = 0;
  const auto* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // Digits must fill the whole view: "12x" stops early and is rejected, as are a sign, an empty
  // view and a value beyond 64 bits.
  if (error != std::errc{} || stop != end || text.empty()) return std::nullopt;
  return value;
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<unsigned> CpusOfQuota(std::string_view cpuMax) {
  cpuMax = Trimmed(cpuMax);
  const auto space = cpuMax.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const auto quota = NumberOf(cpuMax.substr(0, space));  // "max" does not parse: no limit
  const auto period = NumberOf(cpuMax.substr(space + 1));
  if (!quota || !period || *period == 0) return std::nullopt;
  // Division with a remainder check rounds up without a sum that could overflow: 150000 over
  // 100000 gives 1 + 1 = 2. A quota of 0 becomes 1.
  const std::uint64_t cpus = std::max<std::uint64_t>(1, (*quota / *period) + (*quota % *period != 0 ? 1 : 0));
  return static_cast<unsigned>(std::min<std::uint64_t>(cpus, std::numeric_limits<unsigned>::max()));
}

std::optional<std::string> UnifiedCgroupPath(std::string_view procSelfCgroup) {
  while (!procSelfCgroup.empty()) {
    const auto end = procSelfCgroup.find('\n');
    const auto line = procSelfCgroup.substr(0, end);
    // Dropping three characters keeps the slash: "0::/a" gives "/a".
    if (line.starts_with("0::/")) return std::string(Trimmed(line.substr(3)));
    if (end == std::string_view::npos) break;
    procSelfCgroup.remove_prefix(end + 1);
  }
  return std::nullopt;
}

}  // namespace ornika
