/*
 * Converts bytes to hexadecimal text through Boost; the single-byte form views its byte as a
 * one-element span and reuses the other.
 */
#include "common/hex.hpp"

#include <boost/algorithm/hex.hpp>

#include <iterator>

namespace ornika {

std::string LowerHex(std::span<const std::uint8_t> bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  boost::algorithm::hex_lower(bytes.begin(), bytes.end(), std::back_inserter(text));
  return text;
}

std::string LowerHex(std::uint8_t byte) { return LowerHex(std::span<const std::uint8_t>(&byte, 1)); }

}  // namespace ornika
