#include "logging/output_loss.hpp"

#include "common/format.hpp"

namespace ornika {

bool OutputLoss::Lost(const std::string& failure) {
  std::lock_guard lock(mutex_);
  const bool first = lost_.load(std::memory_order_relaxed) == 0;
  if (first) firstFailure_ = failure;
  lost_.fetch_add(1, std::memory_order_release);
  return first;
}

bool OutputLoss::Recover(const NoticeWriter& writeNotice, std::uint64_t* recovered) {
  // Held across the notice's write, so that two threads that both find the output working again
  // write one notice between them.
  std::lock_guard lock(mutex_);
  const std::uint64_t lost = lost_.load(std::memory_order_relaxed);
  if (lost == 0) return false;
  if (!writeNotice(lost, firstFailure_)) {
    return false;
  }
  lost_.store(0, std::memory_order_release);
  firstFailure_.clear();
  if (recovered) *recovered = lost;
  return true;
}

std::string LossNotice(std::uint64_t lost, const std::string& firstFailure) {
  return fmt::format("{} log {} lost while writing failed: {}", lost, lost == 1 ? "line was" : "lines were",
                     firstFailure);
}

}  // namespace ornika
