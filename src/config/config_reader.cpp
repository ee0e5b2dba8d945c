// Decoding of the configuration file. nlohmann's SAX interface gives the exact form of every
// value (an integer literal apart from 30.0 or 1e2) and every key in file order, so duplicate
// keys, null values and letter case are handled as the file's reading rules say.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "common/ascii_case.hpp"
#include "common/format.hpp"
#include "config/configuration.hpp"

namespace ornika {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

enum class Field { IPAddress, Port, LogLevel, APIToken, LinuxMountRootDirectory, TSEKeepAliveInterval };

struct FieldKey {
  Field field;
  const char* key;
};

constexpr FieldKey kFieldKeys[] = {
    {Field::IPAddress, "IpAddress"},
    {Field::Port, "Port"},
    {Field::LogLevel, "LogLevel"},
    {Field::APIToken, "apiToken"},
    {Field::LinuxMountRootDirectory, "LinuxMountRootDirectory"},
    {Field::TSEKeepAliveInterval, "TSEKeepAliveInterval"},
};

// The field a key names: an exact match first, else one that differs only in letter case.
std::optional<FieldKey> MatchKey(std::string_view key) {
  for (const auto& fk : kFieldKeys) {
    if (key == fk.key) return fk;
  }
  for (const auto& fk : kFieldKeys) {
    if (EqualIgnoringCase(key, fk.key)) return fk;
  }
  return std::nullopt;
}

// Receives the parser's events. Only the members of the top-level object are applied; nested
// values of unknown keys are skipped. A wrong value type is remembered and decoding goes on, so
// that malformed JSON later in the text is reported in preference to it.
class ConfigurationReader {
 public:
  using json = nlohmann::json;

  explicit ConfigurationReader(Configuration& target) : target_(target) {}

  [[nodiscard]] const std::string& TypeError() const { return typeError_; }
  [[nodiscard]] const std::string& SyntaxError() const { return syntaxError_; }

  bool null() {
    // A null leaves the field as it is; a top-level null reads as an empty object.
    return true;
  }
  bool boolean(bool) { return Scalar("bool"); }
  bool number_integer(json::number_integer_t value) {
    if (ApplyingTo(Field::TSEKeepAliveInterval)) {
      SetInterval(
          value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max(), value,
          std::to_string(value));
      return true;
    }
    return Scalar("number");
  }
  bool number_unsigned(json::number_unsigned_t value) {
    if (ApplyingTo(Field::TSEKeepAliveInterval)) {
      const bool inRange = value <= static_cast<json::number_unsigned_t>(std::numeric_limits<std::int32_t>::max());
      SetInterval(inRange, inRange ? static_cast<std::int64_t>(value) : 0, std::to_string(value));
      return true;
    }
    return Scalar("number");
  }
  bool number_float(json::number_float_t, const json::string_t& literal) {
    // A fraction or an exponent is not a whole number, and neither is an integer literal too
    // long for 64 bits (which the parser hands over as a floating-point number).
    if (ApplyingTo(Field::TSEKeepAliveInterval)) {
      SetInterval(false, 0, literal);
      return true;
    }
    return Scalar("number");
  }
  bool string(json::string_t& value) {
    if (depth_ == 1 && field_ && field_->field != Field::TSEKeepAliveInterval) {
      TextField(field_->field) = value;
      return true;
    }
    return Scalar("string");
  }
  bool binary(json::binary_t&) { return Scalar("binary"); }

  bool start_object(std::size_t) { return Open("object"); }
  bool end_object() { return Close(); }
  bool start_array(std::size_t) { return Open("array"); }
  bool end_array() { return Close(); }

  bool key(json::string_t& key) {
    if (depth_ == 1) field_ = MatchKey(key);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    std::string text = ex.what();
    // Drop the library's "[json.exception.parse_error.101] " tag; the rest describes the fault.
    if (const auto end = text.find("] "); !text.empty() && text.front() == '[' && end != std::string::npos) {
      text.erase(0, end + 2);
    }
    syntaxError_ = text;
    return false;
  }

 private:
  [[nodiscard]] bool ApplyingTo(Field f) const { return depth_ == 1 && field_ && field_->field == f; }

  std::string& TextField(Field f) {
    switch (f) {
      case Field::IPAddress:
        return target_.IPAddress;
      case Field::Port:
        return target_.Port;
      case Field::LogLevel:
        return target_.LogLevel;
      case Field::APIToken:
        return target_.APIToken;
      case Field::LinuxMountRootDirectory:
      case Field::TSEKeepAliveInterval:
        break;
    }
    return target_.LinuxMountRootDirectory;
  }

  void SetInterval(bool valid, std::int64_t value, const std::string& literal) {
    if (valid) {
      target_.TSEKeepAliveInterval = static_cast<std::int32_t>(value);
    } else {
      NoteTypeError(fmt::format("json: cannot unmarshal number {} into Configuration field {} of type int32", literal,
                                field_->key));
    }
  }

  // A scalar that is not null: wrong type for a field of the top-level object, wrong type as the
  // whole text, ignored anywhere else.
  bool Scalar(const char* kind) {
    if (depth_ == 0) {
      NoteTypeError(fmt::format("json: cannot unmarshal {} into Configuration", kind));
    } else if (depth_ == 1 && field_) {
      NoteFieldTypeError(kind);
    }
    return true;
  }

  bool Open(const char* kind) {
    if (depth_ == 0 && std::string_view(kind) != "object") {
      NoteTypeError(fmt::format("json: cannot unmarshal {} into Configuration", kind));
    } else if (depth_ == 1 && field_) {
      NoteFieldTypeError(kind);
    }
    ++depth_;
    return true;
  }

  bool Close() {
    --depth_;
    return true;
  }

  void NoteFieldTypeError(const char* kind) {
    const char* type = field_->field == Field::TSEKeepAliveInterval ? "int32" : "string";
    NoteTypeError(
        fmt::format("json: cannot unmarshal {} into Configuration field {} of type {}", kind, field_->key, type));
  }

  void NoteTypeError(std::string text) {
    if (typeError_.empty()) typeError_ = std::move(text);
  }

  Configuration& target_;
  int depth_ = 0;                  // containers open around the current event
  std::optional<FieldKey> field_;  // the field the last key of the top-level object names
  std::string typeError_;
  std::string syntaxError_;
};

}  // namespace

Result<void> Configuration::deserialize(std::string_view data) {
  // The parser would skip a byte-order mark silently; the file must not start with one.
  if (data.starts_with(kByteOrderMark)) {
    return std::unexpected(NewError("invalid character U+FEFF (byte-order mark) looking for beginning of value"));
  }
  ConfigurationReader reader(*this);
  const bool parsed =
      nlohmann::json::sax_parse(data.begin(), data.end(), &reader, nlohmann::json::input_format_t::json, true);
  if (!parsed) return std::unexpected(NewError(reader.SyntaxError()));
  if (!reader.TypeError().empty()) return std::unexpected(NewError(reader.TypeError()));
  return {};
}

}  // namespace ornika
