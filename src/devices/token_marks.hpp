// Session tokens that survive a restart. For each serial number a mark in the installation
// folder says up to which token sessions may have been handed out; a counter that starts after
// a restart begins above it, so a token a till still holds from before the restart never names a
// session after it. The mark is written ahead of use, a reserve of tokens at a time, so that a
// lock writes to the disk only once in every kTokenReserve locks; each write is atomic (a
// temporary file, flushed to the disk, then renamed over the mark), so a crash leaves the old
// mark or the new one, never a torn one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/error.hpp"
#include "logging/logger.hpp"

namespace ornika {

// Tokens reserved by one write of a mark.
inline constexpr std::int32_t kTokenReserve = 1000;

class TokenMarks {
 public:
  // Marks in `folder`, one file per serial number ("session-tokens-<serial number>.mark").
  explicit TokenMarks(std::string folder, Logger& logger = log);

  // The mark of the serial number: 0 when it has none. An unreadable or damaged mark is logged;
  // it counts as 0 then, as a TSE that was never locked.
  [[nodiscard]] std::int32_t Load(const std::string& serialNumber) const;
  // Writes the mark atomically; the old mark stays when that fails.
  [[nodiscard]] Result<void> Store(const std::string& serialNumber, std::int32_t mark) const;

  [[nodiscard]] std::string PathOf(const std::string& serialNumber) const;
  [[nodiscard]] Logger& Log() const { return log_; }

 private:
  const std::string folder_;  // UTF-8, as the platform layer takes paths
  Logger& log_;
};

}  // namespace ornika
