// The session counter of one serial number. The registry keeps one per serial number for the life
// of the service and hands it to every device it admits with that serial number, so a TSE that is
// re-admitted (re-plugged, or removed as not responding and opened again) goes on counting where
// its earlier device stopped: a session token of a serial number is never handed out twice, not
// even by an earlier device that a request still holds.
//
// With token marks (token_marks.hpp) the counter also goes on across restarts: it starts at the
// serial number's mark, and before it hands out a token beyond the mark it moves the mark a
// reserve of tokens ahead.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "devices/token_marks.hpp"

namespace ornika {

class SessionCounter {
 public:
  SessionCounter() = default;
  SessionCounter(std::shared_ptr<const TokenMarks> marks, std::string serialNumber);

  // The last token handed out (0 before the first; the mark after a restart).
  [[nodiscard]] std::int32_t Current() const { return last_.load(); }
  // A new token: one more than the last.
  std::int32_t Next();

 private:
  std::atomic<std::int32_t> last_{0};
  const std::shared_ptr<const TokenMarks> marks_;  // none: tokens start at 1 with every start
  const std::string serialNumber_;
  std::mutex mu_;              // guards reserved_ and makes Next one step
  std::int32_t reserved_ = 0;  // the mark as last written
};

}  // namespace ornika
