# Run at build time (cmake -P) once the service is built: the package's version is the service's
# own, as `ornika-connector --version` prints it (the banner's version), so that it follows git's
# HEAD as the version text does. Writes, into OUTPUT_DIR:
#   package_version.cmake  CPack's project configuration: the Debian package version
#   doc/changelog.gz       the changelog entry of this version, dated by the commit built (named
#                          changelog.Debian.gz for a version with a Debian revision, as Debian
#                          names the changelog of a non-native package)
# A build without a version text ("UNRELEASED DEV BUILD") is packaged with the release number.
# Inputs: EXECUTABLE, RELEASE, SOURCE_DIR, MAINTAINER, TEMPLATE, OUTPUT_DIR.
execute_process(COMMAND ${EXECUTABLE} --version OUTPUT_VARIABLE printed RESULT_VARIABLE result
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT result EQUAL 0 OR NOT printed MATCHES "^ornika-connector (.+)$")
  message(FATAL_ERROR "${EXECUTABLE} --version: ${result} ${printed}")
endif()
set(version "${CMAKE_MATCH_1}")
if(version STREQUAL "UNRELEASED DEV BUILD")
  set(version "${RELEASE}")
endif()
if(NOT version MATCHES "^[0-9][A-Za-z0-9.+~-]*$")
  message(FATAL_ERROR "the version text \"${version}\" is not a Debian package version")
endif()

set(date "")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%aD WORKING_DIRECTORY ${SOURCE_DIR}
                  OUTPUT_VARIABLE date OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(date STREQUAL "")
  string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
endif()

set(ORNIKA_PACKAGE_VERSION "${version}")
set(ORNIKA_PACKAGE_MAINTAINER "${MAINTAINER}")
set(ORNIKA_CHANGELOG_DATE "${date}")
set(doc ${OUTPUT_DIR}/doc)
file(REMOVE_RECURSE ${doc})
file(MAKE_DIRECTORY ${doc})
configure_file(${TEMPLATE} ${doc}/changelog @ONLY)
execute_process(COMMAND gzip -9n ${doc}/changelog RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "gzip of the changelog failed")
endif()
if(version MATCHES "-")
  file(RENAME ${doc}/changelog.gz ${doc}/changelog.Debian.gz)
endif()
file(WRITE ${OUTPUT_DIR}/package_version.cmake "set(CPACK_DEBIAN_PACKAGE_VERSION \"${version}\")\n")
