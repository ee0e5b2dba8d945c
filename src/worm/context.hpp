// TSEContext: one opened TSE as everything above the access layer sees it. Every error that an
// operation returns is of kind TSELibrary and carries the library's code. Not safe for concurrent use:
// the owner serialises all calls; only GetMountpoint may run at any time, also after Free.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/error.hpp"

namespace ornika {

class TSEContext {
 public:
  virtual ~TSEContext() = default;

  [[nodiscard]] virtual Result<std::chrono::system_clock::time_point> CertificateExpirationDate() = 0;
  [[nodiscard]] virtual Result<std::string> CustomizationIdentifier() = 0;
  virtual void Free() = 0;
  [[nodiscard]] virtual std::string GetMountpoint() const = 0;
  // Lower-case hexadecimal, two digits per byte.
  [[nodiscard]] virtual Result<std::string> GetSerialNumber() = 0;
  [[nodiscard]] virtual Result<bool> IsDevelopmentFirmware() = 0;
  [[nodiscard]] virtual Result<void> KeepAliveConfigure(std::int32_t interval) = 0;
  [[nodiscard]] virtual Result<Bytes> ReadInfo() = 0;
  // Exactly numBlocks * 512 bytes on success.
  [[nodiscard]] virtual Result<Bytes> ReadWormStore(std::int32_t offset, std::int32_t numBlocks) = 0;
  [[nodiscard]] virtual Result<Bytes> SendCommand(const Bytes& cmd) = 0;
  [[nodiscard]] virtual Result<void> WriteWormStore(const Bytes& data, std::int32_t offset) = 0;
};

// Opens the TSE at a mount point; the caller owns the context and frees it exactly once.
using ContextFactory = std::function<Result<std::unique_ptr<TSEContext>>(const std::string& mountpoint)>;

}  // namespace ornika
