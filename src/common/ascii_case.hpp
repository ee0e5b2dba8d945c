// Letter case of ASCII text: the protocol names, configuration keys and serial numbers the service
// compares or stores in one case. Only A-Z and a-z are folded; every other byte, UTF-8 included,
// stays as it is, whatever the process's locale.
#pragma once

#include <string>
#include <string_view>

namespace ornika {

// Whether `a` and `b` are equal when the ASCII letters of both are folded to one case.
[[nodiscard]] bool EqualIgnoringCase(std::string_view a, std::string_view b);

// `text` with A-Z turned to a-z.
[[nodiscard]] std::string AsciiLowerCase(std::string_view text);

// `text` with a-z turned to A-Z.
[[nodiscard]] std::string AsciiUpperCase(std::string_view text);

}  // namespace ornika
