// The service's error value: what kind of failure it is, the TSE library's result code where one
// travels with it, and the text. An operation that can fail returns `Result<T>` (the result or the
// error) or `Result<void>`; errors are plain values, compared by value, and a caller that must
// tell one failure from another asks for the kind.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace ornika {

// The kinds of failure a caller tells apart.
enum class ErrorKind : std::uint8_t {
  Other,         // any failure without a kind of its own
  IO,            // a system call failed; the text carries the system's own words
  TSELibrary,    // carries a TSE library result code (or one chosen for rejected request data)
  RequestData,   // request data the service refuses before the TSE is asked; carries code 1
  TSENotLocked,  // "TSE is not locked"
  InvalidToken,  // "Session token not valid"
  TSENotFound,   // "TSE not found": no connected TSE has the serial number asked for
};

class [[nodiscard]] Error {
 public:
  Error(ErrorKind kind, std::string message, std::optional<std::int32_t> libraryCode = std::nullopt)
      : kind_(kind), message_(std::move(message)), libraryCode_(libraryCode) {}

  [[nodiscard]] ErrorKind Kind() const { return kind_; }
  // The message without the code.
  [[nodiscard]] const std::string& Message() const { return message_; }
  // The TSE library's result code, when the error carries one.
  [[nodiscard]] std::optional<std::int32_t> LibraryCode() const { return libraryCode_; }
  // The error's text: the message, followed by " (error: <code in signed decimal>)" when the
  // error carries a code.
  [[nodiscard]] std::string Text() const;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  ErrorKind kind_;
  std::string message_;
  std::optional<std::int32_t> libraryCode_;
};

// A result or the error that prevented it; `Result<void>` is success or the error.
template <class T>
using Result = std::expected<T, Error>;

using Bytes = std::vector<std::uint8_t>;

// An error of no particular kind that carries only its text.
Error NewError(std::string text);

// The session lock's refusals.
Error NewTSEIsNotLockedError();  // "TSE is not locked"
Error NewInvalidTokenError();    // "Session token not valid"
// A serial number that names no connected TSE.
Error NewTSENotFoundError();  // "TSE not found"

}  // namespace ornika
