# Values fixed when the service is built; they end up in the generated build_info.hpp.
set(ORNIKA_FLAVOR "Quandel" CACHE STRING "Build flavour name (may be empty)")

if(NOT DEFINED ORNIKA_VERSION)
  find_package(Git QUIET)
  set(_ornika_version "")
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short HEAD
                    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                    OUTPUT_VARIABLE _ornika_rev OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE _ornika_git_result ERROR_QUIET)
    if(_ornika_git_result EQUAL 0 AND NOT _ornika_rev STREQUAL "")
      set(_ornika_version "${PROJECT_VERSION}-${_ornika_rev}")
    endif()
  endif()
  set(ORNIKA_VERSION "${_ornika_version}" CACHE STRING "Version text (empty: unreleased build)")
endif()

if(WIN32)
  set(_ornika_os "windows")
else()
  set(_ornika_os "linux")
endif()
set(ORNIKA_TARGET_OS "${_ornika_os}" CACHE STRING "Target operating system: linux or windows")
set(ORNIKA_INSTALL_DIR "" CACHE STRING "Relocated installation folder (empty: the flavour's folder)")

configure_file(${CMAKE_SOURCE_DIR}/src/config/build_info.hpp.in
               ${CMAKE_BINARY_DIR}/generated/build_info.hpp @ONLY)
