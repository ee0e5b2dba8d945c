// The service's error values: an operation that can fail returns an `Error` beside its results
// (a null `Error` means success). Errors are immutable and compared by identity, so the sentinel
// errors can be recognised wherever they travel; a caller that needs more than the text asks
// for the concrete type with `ErrorAs`.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace ornika {

class ErrorValue {
 public:
  virtual ~ErrorValue() = default;
  // The error's text.
  [[nodiscard]] virtual std::string Error() const = 0;
};

using Error = std::shared_ptr<const ErrorValue>;

// A result or the error that prevented it.
template <class T>
using Result = std::expected<T, Error>;

using Bytes = std::vector<std::uint8_t>;

// A plain error that carries only its text.
Error NewError(std::string text);

// The error's concrete type, or null when it is of another kind (or absent).
template <class T>
std::shared_ptr<const T> ErrorAs(const Error& err) {
  return std::dynamic_pointer_cast<const T>(err);
}

// Sentinel errors of the session lock, created once at program initialisation.
extern const Error ErrorTSEIsNotLocked;  // "TSE is not locked"
extern const Error ErrorInvalidToken;    // "Session token not valid"

}  // namespace ornika
