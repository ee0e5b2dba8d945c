# ORNIKA_BUILD_FUZZERS builds the libFuzzer targets of fuzz/ instead of the service's tests: every
# target of the build is instrumented for coverage and runs under AddressSanitizer and
# UndefinedBehaviorSanitizer. Clang 16 or later only (libFuzzer is part of clang's runtime).
option(ORNIKA_BUILD_FUZZERS "Build the libFuzzer targets (clang 16 or later)" OFF)

if(ORNIKA_BUILD_FUZZERS)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR CMAKE_CXX_COMPILER_VERSION VERSION_LESS 16)
    message(FATAL_ERROR "ORNIKA_BUILD_FUZZERS needs clang 16 or later (CC=clang-16 CXX=clang++-16)")
  endif()
  if(NOT ORNIKA_SANITIZE STREQUAL "")
    message(FATAL_ERROR "ORNIKA_BUILD_FUZZERS brings its own sanitizers; leave ORNIKA_SANITIZE empty")
  endif()
  # -O1 and line tables only: instrumented Asio and Beast code takes far longer to build at -O2
  # with full debug information, and fuzzing gains nothing from either.
  add_compile_options(-O1 -gline-tables-only -fsanitize=fuzzer-no-link,address,undefined
                      -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  # libstdc++ 12 offers std::expected only where the compiler announces C++20 concepts in full
  # (__cpp_concepts 202002L); clang 16 implements what the header needs (conditionally trivial
  # special members) but still announces 201907L.
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-D__cpp_concepts=202002L> $<$<COMPILE_LANGUAGE:CXX>:-Wno-macro-redefined>)
endif()
