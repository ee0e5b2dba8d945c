#include "devices/session_counter.hpp"

#include <cstdint>
#include <limits>
#include <utility>

#include "common/format.hpp"

namespace ornika {

SessionCounter::SessionCounter(std::shared_ptr<const TokenMarks> marks, std::string serialNumber)
    : marks_(std::move(marks)), serialNumber_(std::move(serialNumber)) {
  reserved_ = marks_ ? marks_->Load(serialNumber_) : 0;
  last_.store(reserved_);
}

std::int32_t SessionCounter::Next() {
  std::lock_guard lock(mu_);
  // Wraps at the end of the 32-bit range, as it always has.
  const auto token = static_cast<std::int32_t>(static_cast<std::uint32_t>(last_.load()) + 1U);
  if (marks_ && token > reserved_) {
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    const std::int32_t mark = token > kMax - kTokenReserve ? kMax : token + kTokenReserve - 1;
    if (const auto stored = marks_->Store(serialNumber_, mark); stored) {
      reserved_ = mark;
    } else {
      // The TSE stays usable; only a restart before the mark is written may repeat tokens.
      marks_->Log().Error("Session token mark of TSE {} not written, tokens may repeat after a restart: {}",
                          serialNumber_, stored.error());
    }
  }
  last_.store(token);
  return token;
}

}  // namespace ornika
