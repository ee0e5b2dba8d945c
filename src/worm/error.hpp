// The TSE library's result codes that the service itself uses, and the error that carries a code:
// the TSE library's result code or a code the REST API chose for request data it rejects.
#pragma once

#include <cstdint>
#include <string>

#include "common/error.hpp"

namespace ornika {

inline constexpr std::int32_t WormErrorNoError = 0;
inline constexpr std::int32_t WormErrorInvalidParameter = 1;
inline constexpr std::int32_t WormErrorIO = 3;

// An error of kind TSELibrary: its text is msg, " (error: ", the code in signed decimal, ")".
Error NewWormError(std::string msg, std::int32_t code);
// An error of kind RequestData with WormErrorInvalidParameter: answered as the TSE's code 1 is,
// and told apart from it where the kind matters (the problem form of the answer).
Error NewRequestDataError(std::string msg);

}  // namespace ornika
