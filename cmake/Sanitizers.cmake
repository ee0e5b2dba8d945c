# ORNIKA_SANITIZE=address builds with AddressSanitizer and UndefinedBehaviorSanitizer together;
# ORNIKA_SANITIZE=thread with ThreadSanitizer. The two cannot share one build.
set(ORNIKA_SANITIZE "" CACHE STRING "Sanitizer build: empty, address or thread")

if(ORNIKA_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(ORNIKA_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT ORNIKA_SANITIZE STREQUAL "")
  message(FATAL_ERROR "ORNIKA_SANITIZE must be empty, address or thread")
endif()
