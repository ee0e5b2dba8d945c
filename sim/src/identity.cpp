#include "identity.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "tse_folder.hpp"

namespace ornika::sim {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kWhitespace = " \t\r\n";

// Fills one member from its JSON value; false when the value has the wrong type or range.
bool ApplyMember(const std::string& key, const Json& value, Identity& identity, bool& infoGiven) {
  if (key == "serialNumber") {
    if (!value.is_string()) return false;
    auto bytes = DecodeHex(value.get_ref<const std::string&>());
    if (!bytes) return false;
    identity.serialNumber = std::move(*bytes);
  } else if (key == "customizationIdentifier") {
    if (!value.is_string()) return false;
    identity.customizationIdentifier = value.get<std::string>();
  } else if (key == "developmentFirmware") {
    // The parser keeps non-negative integers unsigned and negative ones signed.
    if (value.is_number_unsigned()) {
      const auto n = value.get<std::uint64_t>();
      if (n > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) return false;
      identity.developmentFirmware = static_cast<int>(n);
    } else if (value.is_number_integer()) {
      const auto n = value.get<std::int64_t>();
      if (n < std::numeric_limits<int>::min()) return false;
      identity.developmentFirmware = static_cast<int>(n);
    } else {
      return false;
    }
  } else if (key == "certificateExpirationDate") {
    if (value.is_number_unsigned()) {
      identity.certificateExpirationDate = value.get<std::uint64_t>();
    } else if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
      identity.certificateExpirationDate = static_cast<std::uint64_t>(value.get<std::int64_t>());
    } else {
      return false;
    }
  } else if (key == "writeOnce") {
    if (!value.is_boolean()) return false;
    identity.writeOnce = value.get<bool>();
  } else if (key == "info") {
    if (!value.is_string()) return false;
    auto bytes = DecodeBase64(value.get_ref<const std::string&>());
    if (!bytes) return false;
    identity.info = std::move(*bytes);
    infoGiven = true;
  }
  return true;  // other members are not the simulator's concern
}

void PutBigEndian(ByteVector& block, std::size_t at, std::uint64_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) {
    block[at + width - 1 - i] = static_cast<unsigned char>(value >> (8 * i));
  }
}

}  // namespace

std::expected<Identity, worm_result> ParseIdentity(std::string_view content, const std::string& folder) {
  Identity identity;
  identity.customizationIdentifier = kDefaultCustomizationIdentifier;
  bool serialGiven = false;
  bool infoGiven = false;
  if (content.find_first_not_of(kWhitespace) != std::string_view::npos) {
    const Json document = Json::parse(content, nullptr, /*allow_exceptions=*/false);
    if (!document.is_object()) return std::unexpected(WORM_ERROR_INVALID_PARAMETER);
    for (const auto& [key, value] : document.items()) {
      if (!ApplyMember(key, value, identity, infoGiven)) return std::unexpected(WORM_ERROR_INVALID_PARAMETER);
      if (key == "serialNumber") serialGiven = true;
    }
  }
  if (!serialGiven) identity.serialNumber = DefaultSerialNumber(folder);
  if (!infoGiven) identity.info = DefaultInfoBlock(identity);
  return identity;
}

std::expected<Identity, worm_result> LoadIdentity(const std::string& folder) {
  const auto content = ReadWholeFile(FileInFolder(folder, kInfoFileName));
  if (!content) return std::unexpected(WORM_ERROR_IO);
  return ParseIdentity(*content, folder);
}

ByteVector DefaultSerialNumber(const std::string& folder) {
  ByteVector digest(32);
  unsigned int length = 0;
  if (EVP_Digest(folder.data(), folder.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
    return {};
  }
  digest.resize(length);
  return digest;
}

// Layout of the default information block, so that every simulated TSE has its own block and a
// reader can find the identity in it again:
//   bytes   0..7    the text "SIMTSE01"
//   byte    8       n, the number of serial-number bytes stored: the serial's length, at most 64
//   bytes   9..72   the serial number's first n bytes, then zeros
//   byte    73      m, the number of identifier bytes stored: the identifier's length, at most 32
//   bytes  74..105  the customization identifier's first m bytes, then zeros
//   bytes 106..109  developmentFirmware, 32-bit two's complement, big-endian
//   bytes 110..117  certificateExpirationDate, 64-bit, big-endian
//   bytes 118..511  zeros
ByteVector DefaultInfoBlock(const Identity& identity) {
  constexpr std::string_view kMagic = "SIMTSE01";
  constexpr std::size_t kSerialMax = 64;
  constexpr std::size_t kIdentifierMax = 32;
  ByteVector block(kInfoBlockSize, 0);
  std::copy(kMagic.begin(), kMagic.end(), block.begin());
  const std::size_t n = std::min(identity.serialNumber.size(), kSerialMax);
  block[8] = static_cast<unsigned char>(n);
  std::copy_n(identity.serialNumber.begin(), n, block.begin() + 9);
  const std::size_t m = std::min(identity.customizationIdentifier.size(), kIdentifierMax);
  block[73] = static_cast<unsigned char>(m);
  std::copy_n(identity.customizationIdentifier.begin(), m, block.begin() + 74);
  PutBigEndian(block, 106, static_cast<std::uint32_t>(identity.developmentFirmware), 4);
  PutBigEndian(block, 110, identity.certificateExpirationDate, 8);
  return block;
}

}  // namespace ornika::sim
