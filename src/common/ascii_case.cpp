/*
 * Compares ASCII text without regard to case and folds copies of it by plain range checks, so
 * bytes of 0x80 and above, outside both ranges, pass through unchanged.
 */
#include "common/ascii_case.hpp"

#include <boost/beast/core/string.hpp>

namespace ornika {

bool EqualIgnoringCase(std::string_view a, std::string_view b) { return boost::beast::iequals(a, b); }

std::string AsciiLowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string AsciiUpperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace ornika
