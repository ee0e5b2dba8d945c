// JSON string writing for the configuration file, with the escaping the file's format fixes:
// quote and backslash escaped, control characters as \n, \r, \t, \b, \f or \u00xx, the
// characters <, > and & as \u003c, \u003e and \u0026, U+2028 and U+2029 as \u2028 and \u2029,
// and bytes that are not valid UTF-8 replaced by \ufffd.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace ornika {

std::string JSONQuote(std::string_view text);

// An object of text values, one key per line indented by four spaces, keys in byte order, no
// line break after the closing brace.
std::string JSONIndentedObject(const std::map<std::string, std::string>& entries);

}  // namespace ornika
