# Run at every build (cmake -P): writes the version source file, and touches it only when the
# text changed, so that nothing is recompiled while git's HEAD stays where it was.
# Inputs: SOURCE_DIR, RELEASE, VERSION_FIXED, FIXED_VERSION, OUTPUT.
#
# The version is "<release>+<commits>.g<revision>": the number of commits that lead to the one
# built and its abbreviated revision, e.g. 1.0.0+176.g522a824. A later commit always has more
# commits behind it, so every build sorts above every build of an earlier commit (dpkg
# --compare-versions, which the package's upgrades go by), and the revision names the source.
# In a shallow clone the count is unknown: the version is then "<release>+0.g<revision>", below
# every counted one, so that such a build never passes for a newer one. Without git the version
# is empty (the banner shows "UNRELEASED DEV BUILD").
#
# With -DPRINT_FOR=<commit> (and SOURCE_DIR, RELEASE) the script only prints the version a build
# of that commit gets, for the test of their order (tests/config/version_order_test.sh).
function(ornika_version_of commit out)
  set(version "")
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short=7 --verify --quiet "${commit}^{commit}"
                    WORKING_DIRECTORY ${SOURCE_DIR}
                    OUTPUT_VARIABLE revision OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE result ERROR_QUIET)
    if(result EQUAL 0 AND NOT revision STREQUAL "")
      execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --is-shallow-repository
                      WORKING_DIRECTORY ${SOURCE_DIR}
                      OUTPUT_VARIABLE shallow OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      set(count 0)
      if(NOT shallow STREQUAL "true")
        execute_process(COMMAND ${GIT_EXECUTABLE} rev-list --count "${commit}"
                        WORKING_DIRECTORY ${SOURCE_DIR}
                        OUTPUT_VARIABLE count OUTPUT_STRIP_TRAILING_WHITESPACE
                        RESULT_VARIABLE result ERROR_QUIET)
        if(NOT result EQUAL 0 OR NOT count MATCHES "^[0-9]+$")
          set(count 0)
        endif()
      endif()
      set(version "${RELEASE}+${count}.g${revision}")
    endif()
  endif()
  set(${out} "${version}" PARENT_SCOPE)
endfunction()

if(DEFINED PRINT_FOR)
  ornika_version_of("${PRINT_FOR}" version)
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${version}")
  return()
endif()

if(VERSION_FIXED)
  set(version "${FIXED_VERSION}")
else()
  ornika_version_of(HEAD version)
endif()

set(content "// Generated at build time by cmake/WriteVersion.cmake.\n#include \"build_info.hpp\"\n\nnamespace ornika::build {\n\nconst char* const kVersion = \"${version}\";\n\n}  // namespace ornika::build\n")
set(existing "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" existing)
endif()
if(NOT existing STREQUAL content)
  file(WRITE "${OUTPUT}" "${content}")
endif()
