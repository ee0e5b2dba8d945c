/*
 * Converts between bytes and base64 text, three bytes to four characters, by way of a 24-bit
 * group. Encoding sizes the output first and fills it with "=", so a short last group only writes
 * the characters it has. Decoding pulls characters through QuantumReader, which hides line breaks
 * but keeps counting them, and looks each one up in a table built at compile time. The first fault
 * ends decoding with an error, and the bytes decoded so far are dropped.
 */
#include "api/base64.hpp"

#include <fmt/format.h>
#include <array>
#include <cstdint>

namespace ornika {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Cannot clash with a real entry, since those are 0 to 63.
constexpr std::uint8_t kNotInAlphabet = 0xFF;

constexpr std::array<std::uint8_t, 256> MakeDecodeTable() {
  std::array<std::uint8_t, 256> table{};
  table.fill(kNotInAlphabet);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    // The cast matters where char is signed: a negative value would index outside the table.
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}
constexpr auto kDecodeTable = MakeDecodeTable();

bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }

Error IllegalCharacter(char c, std::size_t position) {
  return NewError(
      fmt::format("illegal base64 character 0x{:02x} at input byte {}", static_cast<unsigned char>(c), position));
}

Error BadPadding(std::size_t position) {
  return NewError("illegal base64 padding at input byte " + std::to_string(position));
}

Error Truncated(std::size_t position) {
  return NewError("base64 data ends inside a group of four characters at input byte " + std::to_string(position));
}

// Reads the input as groups of four characters, skipping line breaks wherever they stand.
class QuantumReader {
 public:
  // Keeps only a view, so the text must outlive the reader.
  explicit QuantumReader(std::string_view text) : text_(text) {}

  // The position of the next character that is not a line break (text size at the end).
  std::size_t SkipLineBreaks() {
    while (pos_ < text_.size() && IsLineBreak(text_[pos_])) ++pos_;
    return pos_;
  }
  [[nodiscard]] bool AtEnd() const { return pos_ >= text_.size(); }
  // Has no bounds check: the caller must have seen AtEnd() return false at this position.
  char Next() { return text_[pos_++]; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::string Base64Encode(std::span<const std::uint8_t> data) {
  std::string out;
  Base64EncodeAppend(data, out);
  return out;
}

// Existing text in `out` is kept. `data` must not point into `out`, because the resize may move
// its storage.
void Base64EncodeAppend(std::span<const std::uint8_t> data, std::string& out) {
  std::size_t o = out.size();
  out.resize(o + Base64EncodedSize(data.size()), '=');
  // Takes six bits at a time from bit 23 downwards. The single byte 0x4D becomes the group
  // 0x4D0000, whose first two values are 19 and 16, giving "TQ==".
  auto put = [&](std::uint32_t group, int characters) {
    for (int k = 0; k < characters; ++k)
      out[o + static_cast<std::size_t>(k)] = kAlphabet[(group >> (18 - 6 * k)) & 0x3F];
    o += 4;  // the places not written keep their padding
  };
  std::size_t i = 0;
  // Written as i + 3 because data.size() - 3 would wrap around for fewer than three bytes.
  for (; i + 3 <= data.size(); i += 3) {
    put((std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2], 4);
  }
  const std::size_t rest = data.size() - i;
  if (rest == 1) put(std::uint32_t{data[i]} << 16, 2);
  if (rest == 2) put((std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8), 3);
}

Result<Bytes> Base64Decode(std::string_view text) {
  Bytes out;
  // Enough for every complete group, so the pushes below do not reallocate.
  out.reserve(text.size() / 4 * 3);
  QuantumReader reader(text);
  while (true) {
    // The only place where unpadded data may end; empty input or line breaks alone give an empty
    // result.
    if (reader.SkipLineBreaks(); reader.AtEnd()) return out;
    std::uint32_t group = 0;
    int padding = 0;
    for (int k = 0; k < 4; ++k) {
      // Positions count line breaks too: in "TWFu\nTW!u" the "!" is reported at byte 7.
      const std::size_t position = reader.SkipLineBreaks();
      if (reader.AtEnd()) return std::unexpected(Truncated(position));
      const char c = reader.Next();
      if (c == '=') {
        // Padding may fill only the last one or two places of a group.
        if (k < 2) return std::unexpected(BadPadding(position));
        ++padding;
        // A padding place still shifts, so the bytes sit at the same bits in a short group as in a
        // full one.
        group <<= 6;
        continue;
      }
      const std::uint8_t value = kDecodeTable[static_cast<unsigned char>(c)];
      if (value == kNotInAlphabet) return std::unexpected(IllegalCharacter(c, position));
      if (padding > 0) return std::unexpected(BadPadding(position));  // a character after "="
      group = (group << 6) | value;
    }
    out.push_back(static_cast<std::uint8_t>(group >> 16));
    // One "=" leaves two bytes, two leave one.
    if (padding < 2) out.push_back(static_cast<std::uint8_t>(group >> 8));
    if (padding < 1) out.push_back(static_cast<std::uint8_t>(group));
    if (padding > 0) {
      // A padded group ends the data; only line breaks may follow it.
      const std::size_t position = reader.SkipLineBreaks();
      // Rejects joined texts: "TQ==TQ==" fails at byte 4.
      if (!reader.AtEnd()) return std::unexpected(BadPadding(position));
      return out;
    }
  }
}

}  // namespace ornika
