# Debian's hardening of the service's own builds: the flags dpkg-buildflags gives with every
# hardening feature on (stack protector, _FORTIFY_SOURCE, format checks, relro and BIND_NOW; GCC
# builds PIE by default here), so that the package holds a binary that `hardening-check` and
# lintian accept; and the build folder and the checkout mapped out of the binary
# (-ffile-prefix-map), so that two builds of one commit in different folders give the same bytes
# and a panic's stack trace names src/... rather than where it happened to be built.
# Only for optimised native Linux builds without sanitizers or fuzzing (their instrumentation and
# reports want the plain paths); ORNIKA_HARDENING=OFF turns it off.
set(_ornika_hardening_default OFF)
# _FORTIFY_SOURCE needs an optimised build: a Debug build goes without.
if(ORNIKA_TARGET_OS STREQUAL "linux" AND NOT CMAKE_CROSSCOMPILING AND ORNIKA_SANITIZE STREQUAL ""
   AND NOT ORNIKA_BUILD_FUZZERS AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(_ornika_hardening_default ON)
endif()
option(ORNIKA_HARDENING "Debian's hardening flags and paths mapped out of the binary" ${_ornika_hardening_default})

if(ORNIKA_HARDENING)
  # -g and -O2 are left to the build type (Release: -O3 -g1); the prefix map dpkg-buildflags adds
  # for the current folder is replaced by ours, which maps the build folder too.
  function(_ornika_buildflags name out)
    set(flags "")
    find_program(ORNIKA_DPKG_BUILDFLAGS dpkg-buildflags)
    if(ORNIKA_DPKG_BUILDFLAGS)
      execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                              ${ORNIKA_DPKG_BUILDFLAGS} --get ${name}
                      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE result)
      if(NOT result EQUAL 0)
        set(flags "")
      endif()
    else()
      # Debian 12's values, where dpkg-buildflags is missing.
      set(defaults_CPPFLAGS "-Wdate-time -D_FORTIFY_SOURCE=2")
      set(defaults_CXXFLAGS "-fstack-protector-strong -Wformat -Werror=format-security")
      set(defaults_LDFLAGS "-Wl,-z,relro -Wl,-z,now")
      set(flags "${defaults_${name}}")
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
    list(FILTER flags EXCLUDE REGEX "^(-g|-O[0-9s]?|-ffile-prefix-map=.*)$")
    set(${out} ${flags} PARENT_SCOPE)
  endfunction()
  _ornika_buildflags(CPPFLAGS ornika_cppflags)
  _ornika_buildflags(CXXFLAGS ornika_cxxflags)
  _ornika_buildflags(LDFLAGS ornika_ldflags)
  # C sources (the simulated TSE library is C++, but keep both alike) take the same flags.
  add_compile_options(${ornika_cppflags} ${ornika_cxxflags})
  # What Debian adds on amd64 from trixie on, and hardening-check looks for: probes of every stack
  # page, and control-flow protection (CET; the program gets its marking only where the C
  # library's start files have it too, which Debian 12's do not).
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    add_compile_options(-fstack-clash-protection -fcf-protection)
  endif()
  add_link_options(${ornika_ldflags})
  # The build folder first: it may lie inside the checkout (build/release), and GCC applies the
  # mappings in order, the first that matches.
  add_compile_options(-ffile-prefix-map=${CMAKE_BINARY_DIR}=build -ffile-prefix-map=${CMAKE_SOURCE_DIR}=.)
endif()
