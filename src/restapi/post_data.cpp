#include "restapi/post_data.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "logging/logger.hpp"
#include "restapi/base64.hpp"
#include "worm/error.hpp"

namespace ornika {
namespace {

using Json = nlohmann::json;

bool IsDataKey(std::string_view key) {
  constexpr std::string_view kKey = "data";
  if (key.size() != kKey.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    char c = key[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kKey[i]) return false;
  }
  return true;
}

// Walks the parser's events and keeps the value of the top-level "data" member. A value of
// the wrong type is remembered and the walk goes on, so that a syntax error anywhere in the
// body is reported in preference to it.
class DataMemberReader final : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return Value("null", nullptr); }
  bool boolean(bool) override { return Value("boolean", nullptr); }
  bool number_integer(number_integer_t) override { return Value("number", nullptr); }
  bool number_unsigned(number_unsigned_t) override { return Value("number", nullptr); }
  bool number_float(number_float_t, const string_t&) override { return Value("number", nullptr); }
  bool string(string_t& val) override { return Value("string", &val); }
  bool binary(binary_t&) override { return Value("binary value", nullptr); }
  bool start_object(std::size_t) override {
    Value("object", nullptr);
    ++depth_;
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    Value("array", nullptr);
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool key(string_t& val) override {
    if (depth_ == 1) memberIsData_ = IsDataKey(val);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    syntaxError_ = ex.what();
    return false;
  }

  // The member's text (empty when absent or null), or the error's text.
  [[nodiscard]] std::expected<std::string, std::string> Outcome() const {
    if (syntaxError_) return std::unexpected(*syntaxError_);
    if (typeError_) return std::unexpected(*typeError_);
    return data_;
  }

 private:
  bool Value(std::string_view kind, const std::string* text) {
    if (depth_ == 0) {
      if (kind != "object" && kind != "null") TypeError("the request body holds ", kind, ", not an object");
      return true;
    }
    if (depth_ == 1 && memberIsData_) {
      memberIsData_ = false;
      if (text != nullptr) {
        data_ = *text;
      } else if (kind != "null") {  // null leaves the member as it was
        TypeError("the \"data\" member holds ", kind, ", not a string");
      }
    }
    return true;
  }
  void TypeError(std::string_view before, std::string_view kind, std::string_view after) {
    if (!typeError_)
      typeError_ = std::string(before) + (kind == "array" || kind == "object" ? "an " : "a ") +
                   std::string(kind) + std::string(after);
  }

  int depth_ = 0;
  bool memberIsData_ = false;  // the last key seen at the top level names the data member
  std::string data_;
  std::optional<std::string> typeError_;
  std::optional<std::string> syntaxError_;
};

std::expected<std::string, std::string> ReadDataMember(std::string_view body) {
  // The parser would skip a byte order mark; the body must be JSON text alone.
  if (body.starts_with("\xEF\xBB\xBF"))
    return std::unexpected(std::string("invalid character: byte order mark before the JSON value"));
  DataMemberReader reader;
  Json::sax_parse(body.begin(), body.end(), &reader);
  return reader.Outcome();
}

}  // namespace

Result<Bytes> decodePostData(std::string_view postData) {
  const auto text = ReadDataMember(postData);
  if (!text) {
    log.Error("Decode post data, error: ", text.error());
    return std::unexpected(NewWormError("Unmarshal post data failed", WormErrorInvalidParameter));
  }
  auto bytes = Base64Decode(*text);
  if (!bytes) {
    log.Error("Decode post data, error: ", bytes.error());
    return std::unexpected(NewWormError("Decode base64 post data failed", WormErrorInvalidParameter));
  }
  return bytes;
}

void returnWormErrorHandler(const Error& wormError, ResponseWriter& w) {
  const auto code = WormErrorCode(wormError);
  if (!code) log.Panic("An operation failed without a TSE error code: ", wormError);
  HTTPError(w, "{\"error\":" + std::to_string(*code) + "}", 500);
}

void rawResponse(const Result<Bytes>& result, ResponseWriter& w) {
  if (!result) {
    returnWormErrorHandler(result.error(), w);
    return;
  }
  w.WriteHeader(200);
  w.Write("{\"data\":\"" + Base64Encode(*result) + "\"}\n");
}

}  // namespace ornika
