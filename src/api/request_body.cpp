#include "api/request_body.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <string_view>

#include "api/base64.hpp"
#include "api/json_member_scan.hpp"
#include "common/format.hpp"
#include "logging/logger.hpp"
#include "worm/error.hpp"

namespace ornika {
namespace {

using Json = nlohmann::json;

std::expected<std::string, std::string> ReadDataMember(std::string_view body) {
  // The body must be JSON text alone: no byte order mark before it.
  if (body.starts_with("\xEF\xBB\xBF"))
    return std::unexpected(std::string("invalid character: byte order mark before the JSON value"));
  const auto member = ScanDataMember(body);
  if (!member) return std::unexpected(member.error());
  if (!member->rawString) return std::string();
  // Plain printable ASCII between the quotes (base64 always is) is the value as it stands.
  const std::string_view raw = *member->rawString;
  const std::string_view inner = raw.substr(1, raw.size() - 2);
  if (std::all_of(inner.begin(), inner.end(), [](char c) { return c >= 0x20 && c < 0x7f && c != '\\'; })) {
    return std::string(inner);
  }
  // Otherwise only the data member's own value is converted.
  try {
    return Json::parse(*member->rawString).get<std::string>();
  } catch (const Json::exception& e) {
    // The library's text quotes the client's bytes.
    return std::unexpected(std::string("the \"data\" member cannot be decoded: ") + EscapeText(e.what()));
  }
}

}  // namespace

Result<Bytes> decodePostData(std::string_view postData) {
  const auto text = ReadDataMember(postData);
  if (!text) {
    log.Error("Decode post data, error: {}", text.error());
    return std::unexpected(NewRequestDataError("Unmarshal post data failed"));
  }
  auto bytes = Base64Decode(*text);
  if (!bytes) {
    log.Error("Decode post data, error: {}", bytes.error());
    return std::unexpected(NewRequestDataError("Decode base64 post data failed"));
  }
  return bytes;
}

}  // namespace ornika
