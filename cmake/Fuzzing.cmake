# ORNIKA_BUILD_FUZZERS builds the libFuzzer targets of fuzz/ instead of the service's tests: every
# target of the build is instrumented for coverage and runs under AddressSanitizer and
# UndefinedBehaviorSanitizer. Clang only (libFuzzer is part of clang's runtime).
option(ORNIKA_BUILD_FUZZERS "Build the libFuzzer targets (clang only)" OFF)

if(ORNIKA_BUILD_FUZZERS)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ORNIKA_BUILD_FUZZERS needs clang (configure with CC=clang-16 CXX=clang++-16)")
  endif()
  if(NOT ORNIKA_SANITIZE STREQUAL "")
    message(FATAL_ERROR "ORNIKA_BUILD_FUZZERS brings its own sanitizers; leave ORNIKA_SANITIZE empty")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  # libstdc++ 12 offers std::expected only where the compiler announces C++20 concepts in full
  # (__cpp_concepts 202002L); clang 16 implements what the header needs (conditionally trivial
  # special members) but still announces 201907L.
  if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 16)
    message(FATAL_ERROR "ORNIKA_BUILD_FUZZERS needs clang 16 or later: the code uses std::expected")
  endif()
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-D__cpp_concepts=202002L> $<$<COMPILE_LANGUAGE:CXX>:-Wno-macro-redefined>)
endif()
