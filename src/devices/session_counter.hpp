// The session counter of one serial number. The registry keeps one per serial number for the life
// of the service and hands it to every device it admits with that serial number, so a TSE that is
// re-admitted (re-plugged, or removed as not responding and opened again) goes on counting where
// its earlier device stopped: a session token of a serial number is never handed out twice, not
// even by an earlier device that a request still holds.
#pragma once

#include <atomic>
#include <cstdint>

namespace ornika {

class SessionCounter {
 public:
  // The last token handed out (0 before the first).
  [[nodiscard]] std::int32_t Current() const { return last_.load(); }
  // A new token: one more than the last.
  std::int32_t Next() { return last_.fetch_add(1) + 1; }

 private:
  std::atomic<std::int32_t> last_{0};
};

}  // namespace ornika
