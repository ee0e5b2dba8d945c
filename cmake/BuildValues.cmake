# Values fixed when the service is built; they end up in the generated build_info.hpp.
set(ORNIKA_FLAVOR "Quandel" CACHE STRING "Build flavour name (may be empty)")

# The version text: given on the command line (-DORNIKA_VERSION=..., also empty) it is fixed;
# otherwise it is the release number and the abbreviated git revision, derived again at every
# build (cmake/WriteVersion.cmake), so that it never goes stale after later commits.
# (A build folder configured before kept the text it derived then in its cache: drop that one.)
get_property(_ornika_version_help CACHE ORNIKA_VERSION PROPERTY HELPSTRING)
if(_ornika_version_help STREQUAL "Version text (empty: unreleased build)")
  unset(ORNIKA_VERSION CACHE)
endif()
if(DEFINED ORNIKA_VERSION)
  set(ORNIKA_VERSION_FIXED ON)
else()
  set(ORNIKA_VERSION_FIXED OFF)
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
