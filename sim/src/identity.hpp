// The identity of a simulated TSE, read from TSE_INFO.DAT: an empty file or one JSON object whose
// members are all optional (serialNumber, customizationIdentifier, developmentFirmware,
// certificateExpirationDate, info, writeOnce).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "codec.hpp"
#include "worm_library.h"

namespace ornika::sim {

inline constexpr const char* kDefaultCustomizationIdentifier = "NEBK";
inline constexpr std::uint64_t kDefaultCertificateExpiration = 4102444800;  // 2100-01-01 00:00:00 UTC
inline constexpr std::size_t kInfoBlockSize = 512;

struct Identity {
  ByteVector serialNumber;
  std::string customizationIdentifier;
  int developmentFirmware = 0;
  std::uint64_t certificateExpirationDate = kDefaultCertificateExpiration;
  ByteVector info;
  // A write-once WORM store: a write to a byte already written is refused (worm_store.hpp).
  bool writeOnce = false;
};

// The identity described by a file's content. `folder` is the path exactly as given to
// worm_init: the default serial number is derived from it. Fails with
// WORM_ERROR_INVALID_PARAMETER when the content is not as described above.
std::expected<Identity, worm_result> ParseIdentity(std::string_view content, const std::string& folder);

// Reads and parses the folder's TSE_INFO.DAT: WORM_ERROR_IO when it is missing or unreadable,
// WORM_ERROR_INVALID_PARAMETER when its content is not valid.
std::expected<Identity, worm_result> LoadIdentity(const std::string& folder);

// SHA-256 of a text: the default serial number of the folder with that path.
ByteVector DefaultSerialNumber(const std::string& folder);

// The 512-byte information block of a TSE whose TSE_INFO.DAT gives no `info`.
ByteVector DefaultInfoBlock(const Identity& identity);

}  // namespace ornika::sim
