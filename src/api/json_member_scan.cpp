/*
 * Walks a request body once, from left to right, as a recursive descent over the JSON grammar, and
 * remembers only where the top-level "data" string lies. All methods share one position: each
 * starts at its construct's first byte and leaves the position just past it on success. A syntax
 * error stops the walk at once, whereas a wrong type is only noted, so that a syntax error further
 * on still takes precedence. The result is a view into the body, which must therefore outlive it.
 */
#include "api/json_member_scan.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>

#include "common/ascii_case.hpp"
#include "common/format.hpp"
#include "common/hex.hpp"
#include "common/utf8.hpp"

namespace ornika {
namespace {

// Escaped "data" keys are short: each of the four letters is at most a six-character escape.
constexpr std::size_t kMaxDataKeyLength = 4 * 6;

bool IsDataKey(std::string_view key) { return EqualIgnoringCase(key, "data"); }

// Whether a raw key token (with its quotes) names the data member.
bool NamesDataMember(std::string_view rawKey) {
  // The token has passed String(), so both quotes are there; the key "" gives an empty view.
  const std::string_view inner = rawKey.substr(1, rawKey.size() - 2);
  if (inner.find('\\') == std::string_view::npos) return IsDataKey(inner);
  if (inner.size() > kMaxDataKeyLength) return false;
  // An escaped key is decoded by the JSON library; one it cannot decode is not "data".
  const auto key = nlohmann::json::parse(rawKey, nullptr, false);
  // With exceptions off, a failed parse gives a discarded value, for which is_string() is false.
  return key.is_string() && IsDataKey(key.get_ref<const std::string&>());
}

std::string_view KindArticle(std::string_view kind) { return kind == "array" || kind == "object" ? "an " : "a "; }

// Good for a single Run(), since the position and the noted errors are not reset.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  std::expected<DataMember, std::string> Run() {
    SkipSpace();
    if (AtEnd()) return Fail("the request body is empty");
    const std::string_view kind = KindAt();
    // An empty kind is left to Value(), which reports it as a syntax error. A body of null passes
    // and yields no data string.
    if (kind != "object" && kind != "null" && !kind.empty()) {
      TypeError(std::string("the request body holds ") + std::string(KindArticle(kind)) + std::string(kind) +
                ", not an object");
    }
    if (!Value(0, true)) return std::unexpected(error_);
    SkipSpace();
    if (!AtEnd()) return Fail(Unexpected("after the JSON value"));
    // Looked at only once the whole body has proved well formed: [1 is reported as a syntax error,
    // [1] as an array in place of an object.
    if (typeError_) return std::unexpected(*typeError_);
    return data_;
  }

 private:
  // The kind of value that starts here ("" when none does).
  std::string_view KindAt() const {
    switch (Peek()) {
      case '{':
        return "object";
      case '[':
        return "array";
      case '"':
        return "string";
      case 't':
      case 'f':
        return "boolean";
      case 'n':
        return "null";
      default:
        return (Peek() == '-' || (Peek() >= '0' && Peek() <= '9')) ? "number" : "";
    }
  }

  // Skips one value. `top` marks the body itself, whose members are looked at.
  bool Value(int depth, bool top) {
    // The first byte alone decides the kind. Anything unknown, the end of the body included, goes
    // to Number(), which words the error.
    switch (Peek()) {
      case '{':
        return Object(depth + 1, top);
      case '[':
        return Array(depth + 1);
      case '"':
        return String();
      case 't':
        return Literal("true");
      case 'f':
        return Literal("false");
      case 'n':
        return Literal("null");
      default:
        return Number();
    }
  }

  bool Object(int depth, bool top) {
    // The body's own container has depth 1, so 64 levels pass and the 65th is refused. This also
    // bounds the recursion through Value(), and with it the stack a request can use.
    if (depth > kMaxBodyNesting)
      return Error("the request body nests deeper than " + std::to_string(kMaxBodyNesting) + " levels");
    ++pos_;  // '{'
    SkipSpace();
    if (Peek() == '}') {
      ++pos_;
      return true;
    }
    for (;;) {
      SkipSpace();
      // A comma leads back here, so a trailing one as in {"a":1,} fails: a key must follow it.
      if (Peek() != '"') return Error(Unexpected("where a member's key should begin"));
      const std::size_t keyStart = pos_;
      if (!String()) return false;
      // Only members of the body itself count; a "data" key in a nested object is skipped like any
      // other.
      const bool isData = top && NamesDataMember(text_.substr(keyStart, pos_ - keyStart));
      SkipSpace();
      if (Peek() != ':') return Error(Unexpected("after a member's key"));
      ++pos_;
      SkipSpace();
      const std::size_t valueStart = pos_;
      // Taken before Value() moves the position past the value.
      const std::string_view kind = KindAt();
      if (!Value(depth, false)) return false;
      if (isData) DataValue(kind, text_.substr(valueStart, pos_ - valueStart));
      SkipSpace();
      if (Peek() == ',') {
        ++pos_;
        continue;
      }
      if (Peek() == '}') {
        ++pos_;
        return true;
      }
      return Error(Unexpected("after a member's value"));
    }
  }

  bool Array(int depth) {
    if (depth > kMaxBodyNesting)
      return Error("the request body nests deeper than " + std::to_string(kMaxBodyNesting) + " levels");
    ++pos_;  // '['
    SkipSpace();
    if (Peek() == ']') {
      ++pos_;
      return true;
    }
    for (;;) {
      SkipSpace();
      // Passing false keeps objects inside an array from being searched for the data member.
      if (!Value(depth, false)) return false;
      SkipSpace();
      if (Peek() == ',') {
        ++pos_;
        continue;
      }
      if (Peek() == ']') {
        ++pos_;
        return true;
      }
      return Error(Unexpected("after an array element"));
    }
  }

  void DataValue(std::string_view kind, std::string_view raw) {
    if (kind == "string") {
      // A later string replaces an earlier one: {"data":"a","DATA":"b"} gives "b", and a null
      // after that would leave "b" in place. The quotes stay part of the view.
      data_.rawString = raw;
    } else if (kind != "null") {  // null leaves the member as it was
      TypeError(std::string("the \"data\" member holds ") + std::string(KindArticle(kind)) + std::string(kind) +
                ", not a string");
    }
  }

  // A string: its escapes checked for their form, its bytes for UTF-8; nothing decoded.
  bool String() {
    ++pos_;  // '"'
    while (!AtEnd()) {
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return Error(Unexpected("inside a string (control characters must be escaped)"));
      if (c == '\\') {
        if (!Escape()) return false;
        continue;
      }
      if (c < 0x80) {
        ++pos_;
        continue;
      }
      // The position still stands on the sequence's first byte here, so the byte and the offset in
      // the message belong together.
      if (!Utf8Sequence()) return Error("invalid UTF-8 byte " + HexByte(c) + " at offset " + std::to_string(pos_));
    }
    return Error("the request body ends inside a string");
  }

  bool Escape() {
    ++pos_;  // '\'
    if (AtEnd()) return Error("the request body ends inside a string");
    const char c = text_[pos_];
    if (c == 'u') {
      for (int i = 1; i <= 4; ++i) {
        if (pos_ + static_cast<std::size_t>(i) >= text_.size() ||
            !IsHexDigit(text_[pos_ + static_cast<std::size_t>(i)])) {
          pos_ += static_cast<std::size_t>(i);
          return Error(Unexpected("in a \\u escape (four hexadecimal digits expected)"));
        }
      }
      // Past the u and its four digits.
      pos_ += 5;
      return true;
    }
    if (std::string_view("\"\\/bfnrt").find(c) == std::string_view::npos) return Error(Unexpected("after a backslash"));
    ++pos_;
    return true;
  }

  // One well-formed UTF-8 sequence of two to four bytes; advances past it.
  bool Utf8Sequence() {
    const auto character = DecodeUtf8(text_, pos_);
    if (!character) return false;
    pos_ += character->length;
    return true;
  }

  // The number's form only: -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
  bool Number() {
    const std::size_t start = pos_;
    if (Peek() == '-') ++pos_;
    // A leading zero ends the integer part. In 01 the 1 is left over, and the caller refuses it as
    // unexpected after the value.
    if (Peek() == '0') {
      ++pos_;
    } else if (IsDigit(Peek())) {
      while (IsDigit(Peek())) ++pos_;
    } else {
      // An unmoved position means that no value began here; otherwise a minus sign was read
      // without a digit after it.
      return Error(pos_ == start ? Unexpected("where a value should begin") : Unexpected("in a number"));
    }
    if (Peek() == '.') {
      ++pos_;
      if (!IsDigit(Peek())) return Error(Unexpected("in a number"));
      while (IsDigit(Peek())) ++pos_;
    }
    if (Peek() == 'e' || Peek() == 'E') {
      ++pos_;
      if (Peek() == '+' || Peek() == '-') ++pos_;
      if (!IsDigit(Peek())) return Error(Unexpected("in a number"));
      while (IsDigit(Peek())) ++pos_;
    }
    return true;
  }

  // Checks the word's letters only. In nullx the x is left for the caller to refuse.
  bool Literal(std::string_view word) {
    for (const char c : word) {
      if (Peek() != c) return Error(Unexpected("in a literal"));
      ++pos_;
    }
    return true;
  }

  void SkipSpace() {
    while (!AtEnd() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r'))
      ++pos_;
  }

  [[nodiscard]] bool AtEnd() const { return pos_ >= text_.size(); }
  // The byte here, or 0 at the end (0 never starts or continues anything valid).
  [[nodiscard]] char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
  static bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
  static std::string HexByte(unsigned c) { return "0x" + LowerHex(static_cast<std::uint8_t>(c)); }

  // "syntax error at offset N: unexpected 'x' <where>", the byte escaped; or the end of the body.
  std::string Unexpected(std::string_view where) const {
    if (AtEnd()) return "syntax error: the request body ends " + std::string(where);
    const auto c = static_cast<unsigned char>(text_[pos_]);
    // Only printable ASCII is shown as a character; other bytes appear in hexadecimal, which keeps
    // control characters out of the log.
    const std::string shown = c >= 0x20 && c < 0x7F ? QuoteText(std::string_view(&text_[pos_], 1)) : HexByte(c);
    return "syntax error at offset " + std::to_string(pos_) + ": unexpected " + shown + " " + std::string(where);
  }

  // Returns false so that a failing method can end with "return Error(...)"; each caller passes
  // the false up to Run(), and the first message stands.
  bool Error(std::string text) {
    error_ = std::move(text);
    return false;
  }
  std::unexpected<std::string> Fail(std::string text) { return std::unexpected(std::move(text)); }
  void TypeError(std::string text) {
    // The first wrong type is kept, and a later valid member does not clear it:
    // {"data":1,"data":"x"} is refused because of the number.
    if (!typeError_) typeError_ = std::move(text);
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  DataMember data_;
  // Set by the call that makes Value() return false, and read by Run() only in that case.
  std::string error_;
  std::optional<std::string> typeError_;
};

}  // namespace

std::expected<DataMember, std::string> ScanDataMember(std::string_view body) { return Scanner(body).Run(); }

}  // namespace ornika
