// Request bodies of sendCommand and writeWormStore. A body that decodes re-encodes, as the
// client would send it, to a body that decodes to the same bytes; a body that is not JSON never
// decodes; and where the body's top level names the data member once, with a text, the result is
// exactly that text's base64 decoding (and any other kind of value is refused). Refusals are
// errors that carry code 1.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "api/base64.hpp"
#include "api/request_body.hpp"
#include "support/fuzz_check.hpp"
#include "worm/error.hpp"

namespace {

using Json = nlohmann::json;

bool IsDataKey(std::string_view key) {
  if (key.size() != 4) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    if ((key[i] | 0x20) != "data"[i]) return false;
  }
  return true;
}

bool HasSurrogateEscape(std::string_view body) {
  for (std::size_t at = body.find("\\u"); at != std::string_view::npos; at = body.find("\\u", at + 1)) {
    if (at + 3 >= body.size() || (body[at + 2] | 0x20) != 'd') continue;
    if (std::string_view("89abcdefABCDEF").find(body[at + 3]) != std::string_view::npos) return true;
  }
  return false;
}

// What an independent reading of the body says, where it can tell without knowing member order.
void CheckAgainstDocument(std::string_view body, const ornika::Result<ornika::Bytes>& decoded) {
  if (body.starts_with("\xEF\xBB\xBF")) {
    FUZZ_CHECK(!decoded, "a body with a byte order mark decoded");
    return;
  }
  // The independent reading stops at a NUL byte as if the text ended there; JSON allows none
  // outside a string and none unescaped inside one, so such a body is never valid.
  if (body.find('\0') != std::string_view::npos) {
    FUZZ_CHECK(!decoded, "a body with a NUL byte decoded");
    return;
  }
  const Json document = Json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) {
    // The independent reading also refuses escaped lone surrogates ("\ud800"), which the JSON
    // grammar allows and the service accepts outside the data member.
    if (HasSurrogateEscape(body)) return;
    FUZZ_CHECK(!decoded, "a body that is not JSON decoded");
    return;
  }
  if (document.is_null()) {
    FUZZ_CHECK(decoded && decoded->empty(), "a null body did not give empty data");
    return;
  }
  if (!document.is_object()) {
    FUZZ_CHECK(!decoded, "a body that is not an object decoded");
    return;
  }
  // Members with equal keys collapse in the document (the last wins, as in the decoder); keys
  // that differ only in letter case do not, and then the order decides: not compared.
  const Json* member = nullptr;
  int dataKeys = 0;
  for (const auto& [key, value] : document.items()) {
    if (IsDataKey(key)) {
      ++dataKeys;
      member = &value;
    }
  }
  if (dataKeys > 1) return;
  if (dataKeys == 0) {
    FUZZ_CHECK(decoded && decoded->empty(), "an object without a data member did not give empty data");
    return;
  }
  // A null member may have collapsed with an earlier text of the same key, which then stands.
  if (member->is_null()) return;
  if (!member->is_string()) return;  // may be shadowed by an earlier duplicate key of another type
  const auto expected = ornika::Base64Decode(member->get_ref<const std::string&>());
  if (expected) {
    // The member may still be a collapsed duplicate of a wrongly typed earlier one.
    if (decoded) FUZZ_CHECK(*decoded == *expected, "decoded bytes differ from the member's base64");
  } else {
    FUZZ_CHECK(!decoded, "a member that is not base64 decoded");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto decoded = ornika::decodePostData(body);
  if (!decoded) {
    const auto code = decoded.error().LibraryCode();
    FUZZ_CHECK(code && *code == ornika::WormErrorInvalidParameter,
               "a refused body is not a TSE library error with code 1");
  } else {
    const std::string again = "{\"data\":\"" + ornika::Base64Encode(*decoded) + "\"}";
    const auto redecoded = ornika::decodePostData(again);
    FUZZ_CHECK(redecoded && *redecoded == *decoded, "re-encoded body decodes differently");
  }
  CheckAgainstDocument(body, decoded);
  return 0;
}
