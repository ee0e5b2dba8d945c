# Run at every build (cmake -P): writes the version source file, and touches it only when the
# text changed, so that nothing is recompiled while git's HEAD stays where it was.
# Inputs: SOURCE_DIR, RELEASE, VERSION_FIXED, FIXED_VERSION, OUTPUT.
if(VERSION_FIXED)
  set(version "${FIXED_VERSION}")
else()
  set(version "")
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short HEAD
                    WORKING_DIRECTORY ${SOURCE_DIR}
                    OUTPUT_VARIABLE revision OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE result ERROR_QUIET)
    if(result EQUAL 0 AND NOT revision STREQUAL "")
      set(version "${RELEASE}-${revision}")
    endif()
  endif()
endif()

set(content "// Generated at build time by cmake/WriteVersion.cmake.\n#include \"build_info.hpp\"\n\nnamespace ornika::build {\n\nconst char* const kVersion = \"${version}\";\n\n}  // namespace ornika::build\n")
set(existing "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" existing)
endif()
if(NOT existing STREQUAL content)
  file(WRITE "${OUTPUT}" "${content}")
endif()
