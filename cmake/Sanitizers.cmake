# ORNIKA_SANITIZE=address builds with AddressSanitizer and UndefinedBehaviorSanitizer together;
# ORNIKA_SANITIZE=thread with ThreadSanitizer. The two cannot share one build.
set(ORNIKA_SANITIZE "" CACHE STRING "Sanitizer build: empty, address or thread")

# Both sanitizer builds compile at -O1 with line tables only, whatever the build type, as the
# fuzzing build does: their reports name function, file and line all the same, while -O2 with full
# debug information made the instrumented Asio, Beast and GoogleTest code take about twice as long
# to compile (the whole AddressSanitizer build, cold, on 2 cores: 1,316 s before, 724 s after).
if(NOT ORNIKA_SANITIZE STREQUAL "")
  add_compile_options(-O1 -g1)
endif()

if(ORNIKA_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(ORNIKA_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT ORNIKA_SANITIZE STREQUAL "")
  message(FATAL_ERROR "ORNIKA_SANITIZE must be empty, address or thread")
endif()
