/*
 * Renders errors as text and makes those with fixed wording; the suffix depends on whether a code
 * is present, not on its value, so code 0 is printed too.
 */
#include "common/error.hpp"

#include <utility>

namespace ornika {

std::string Error::Text() const {
  if (!libraryCode_) return message_;
  return message_ + " (error: " + std::to_string(*libraryCode_) + ")";
}

Error NewError(std::string text) { return Error(ErrorKind::Other, std::move(text)); }

Error NewTSEIsNotLockedError() { return Error(ErrorKind::TSENotLocked, "TSE is not locked"); }

Error NewInvalidTokenError() { return Error(ErrorKind::InvalidToken, "Session token not valid"); }

Error NewTSENotFoundError() { return Error(ErrorKind::TSENotFound, "TSE not found"); }

}  // namespace ornika
