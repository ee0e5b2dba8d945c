/*
 * Joins operation, subject and the strerror text into an error of kind IO; the text is copied into
 * a string at once.
 */
#include "common/system_error.hpp"

#include <cstring>

namespace ornika {

std::string ErrnoText(int err) { return std::strerror(err); }

Error SystemError(std::string_view operation, std::string_view subject, int err) {
  std::string text(operation);
  text += ' ';
  text += subject;
  text += ": ";
  text += ErrnoText(err);
  return Error(ErrorKind::IO, std::move(text));
}

}  // namespace ornika
