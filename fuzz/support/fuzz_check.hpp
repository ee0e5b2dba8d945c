// What a fuzz target asserts: a failed check prints what did not hold and aborts, which libFuzzer
// reports as a finding (with the input saved) and the corpus replay as a failed test.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

#define FUZZ_CHECK(condition, what)                                                      \
  do {                                                                                   \
    if (!(condition)) ::ornika::fuzz::CheckFailed(#condition, what, __FILE__, __LINE__); \
  } while (false)

namespace ornika::fuzz {

[[noreturn]] inline void CheckFailed(const char* condition, std::string_view what, const char* file, int line) {
  std::fprintf(stderr, "fuzz check failed at %s:%d: %s\n  %.*s\n", file, line, condition, static_cast<int>(what.size()),
               what.data());
  std::abort();
}

}  // namespace ornika::fuzz
