/*
 * Draws random bytes in chunks and turns them into decimal digits by rejection sampling; the byte
 * source is a parameter, with OpenSSL's generator as the default.
 */
#include "config/api_token.hpp"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <array>
#include <climits>

#include "logging/logger.hpp"

namespace ornika {
namespace {

constexpr unsigned kDigits = 10;
// The largest multiple of ten that a byte can hold: values from here up would favour 0 to 5.
constexpr unsigned kRejectFrom = (UCHAR_MAX + 1) / kDigits * kDigits;
constexpr std::size_t kRandomChunk = 16;

}  // namespace

Result<void> SecureRandomBytes(std::span<std::uint8_t> buffer) {
  // RAND_bytes takes its length as an int, so a larger size would not survive the cast below.
  if (buffer.size() > static_cast<std::size_t>(INT_MAX)) return std::unexpected(NewError("random request too large"));
  if (RAND_bytes(buffer.data(), static_cast<int>(buffer.size())) != 1) {
    std::array<char, 256> text{};
    ERR_error_string_n(ERR_get_error(), text.data(), text.size());
    return std::unexpected(NewError(std::string("cannot get secure random bytes: ") + text.data()));
  }
  return {};
}

std::string GenerateAPIToken(const RandomByteSource& source) {
  std::string token;
  std::array<std::uint8_t, kRandomChunk> chunk{};
  // Rejected bytes can leave a chunk with fewer than six digits, so further chunks are drawn until
  // the token is full.
  while (token.size() < kAPITokenLength) {
    PanicIfError(source(chunk));
    for (const std::uint8_t b : chunk) {
      if (b >= kRejectFrom) continue;
      // Byte 137 leaves the remainder 7 and so adds the digit '7'.
      token += static_cast<char>('0' + b % kDigits);
      if (token.size() == kAPITokenLength) break;
    }
  }
  return token;
}

std::string GenerateAPIToken() { return GenerateAPIToken(SecureRandomBytes); }

}  // namespace ornika
