// The entries one log output lost while its writes failed (a full disk, a console gone away).
// The first failure of an outage is reported once; the entries lost meanwhile are counted; the
// first write that works again is preceded by one line that says how many were lost.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace ornika {

class OutputLoss {
 public:
  // Whether entries were lost since the last notice; a cheap check before every write.
  [[nodiscard]] bool Pending() const { return lost_.load(std::memory_order_acquire) != 0; }

  // Counts one lost entry; true for the first of an outage, which the caller reports.
  bool Lost(const std::string& failure);

  // When entries were lost, calls `writeNotice(count, first failure)`; once it returns true the
  // count starts again from zero (true is returned then, with the count in `recovered`).
  using NoticeWriter = std::function<bool(std::uint64_t lost, const std::string& firstFailure)>;
  bool Recover(const NoticeWriter& writeNotice, std::uint64_t* recovered = nullptr);

 private:
  std::mutex mutex_;  // guards firstFailure_ and the changes of lost_
  std::atomic<std::uint64_t> lost_{0};
  std::string firstFailure_;
};

// "1 log line was lost" or "N log lines were lost", then "while writing failed: " and the failure.
std::string LossNotice(std::uint64_t lost, const std::string& firstFailure);

}  // namespace ornika
