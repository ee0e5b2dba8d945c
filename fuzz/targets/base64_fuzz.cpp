// The strict base64 codec of request bodies. For any bytes: decoding their encoding gives them
// back. For any text: when it decodes, it has the length the encoding of its bytes has (line
// breaks aside), re-encoding gives a text that decodes to the same bytes and differs at most in
// the unused low bits of the last character; and the simulator's decoder, which knows no line
// breaks, agrees with it on every text without them.
#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "api/base64.hpp"
#include "codec.hpp"
#include "support/fuzz_check.hpp"

namespace {

using ornika::Base64Decode;
using ornika::Base64Encode;

std::string WithoutLineBreaks(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c != '\r' && c != '\n') out += c;
  }
  return out;
}

void CheckEncodeDecode(std::span<const std::uint8_t> bytes) {
  const std::string text = Base64Encode(bytes);
  FUZZ_CHECK(text.size() == (bytes.size() + 2) / 3 * 4, "encoding has the wrong length");
  const auto back = Base64Decode(text);
  FUZZ_CHECK(back.has_value(), "an encoding does not decode");
  FUZZ_CHECK(std::equal(back->begin(), back->end(), bytes.begin(), bytes.end()), "decode(encode(x)) != x");
}

void CheckDecodedText(std::string_view text) {
  const auto decoded = Base64Decode(text);
  const std::string plain = WithoutLineBreaks(text);
  const auto simulator = ornika::sim::DecodeBase64(plain);
  if (plain.size() == text.size()) {
    FUZZ_CHECK(decoded.has_value() == simulator.has_value(), "the two strict decoders disagree on validity");
    if (decoded) {
      FUZZ_CHECK(std::equal(decoded->begin(), decoded->end(), simulator->begin(), simulator->end()),
                 "the two strict decoders disagree on the bytes");
    }
  }
  if (!decoded) return;
  FUZZ_CHECK(plain.size() % 4 == 0, "a text whose length is not a multiple of four decoded");
  const std::string again = Base64Encode(*decoded);
  FUZZ_CHECK(again.size() == plain.size(), "re-encoding changes the length");
  const auto redecoded = Base64Decode(again);
  FUZZ_CHECK(redecoded.has_value() && *redecoded == *decoded, "re-encoded text decodes differently");
  // Only the last character before the padding may differ (its unused low bits).
  const std::size_t significant = plain.find('=') == std::string::npos ? plain.size() : plain.find('=');
  const std::size_t same = significant == plain.size() ? plain.size() : significant - 1;
  FUZZ_CHECK(again.compare(0, same, plain, 0, same) == 0 && again.substr(significant) == plain.substr(significant),
             "re-encoding differs beyond the last character's unused bits");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CheckEncodeDecode({data, size});
  CheckDecodedText({reinterpret_cast<const char*>(data), size});
  return 0;
}
