# The libraries for the Windows build (MinGW-w64 cross-compile), under the target names the
# Linux build gets from find_package, so the rest of the build is the same for both:
#  - OpenSSL and nghttp2, cross-built static into ORNIKA_WINDOWS_PREFIX (scripts/windows.sh);
#  - zlib from Debian's MinGW package;
#  - Boost (Asio, Beast, headers), {fmt} and nlohmann/json from the Debian headers, reached
#    through a folder of links to them alone: the rest of /usr/include is the build machine's own
#    C library and must not be seen by the cross compiler;
#  - Boost.URL compiled from its single-file source; GoogleTest from Debian's sources.
if(NOT ORNIKA_WINDOWS_PREFIX)
  message(FATAL_ERROR "ORNIKA_WINDOWS_PREFIX: the folder of the cross-built OpenSSL and nghttp2 (scripts/windows.sh)")
endif()

set(ORNIKA_MINGW_HEADERS ${CMAKE_BINARY_DIR}/mingw-headers)
file(MAKE_DIRECTORY ${ORNIKA_MINGW_HEADERS})
foreach(folder boost fmt nlohmann)
  if(NOT EXISTS ${ORNIKA_MINGW_HEADERS}/${folder})
    file(CREATE_LINK /usr/include/${folder} ${ORNIKA_MINGW_HEADERS}/${folder} SYMBOLIC)
  endif()
endforeach()

# Windows 10 and later; the Windows headers' min and max macros and their rarely used parts off.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX WIN32_LEAN_AND_MEAN)
# One executable that imports only Windows' own DLLs: the C and C++ runtimes and winpthreads
# linked in.
add_link_options(-static)

add_library(Boost::headers INTERFACE IMPORTED)
target_include_directories(Boost::headers SYSTEM INTERFACE ${ORNIKA_MINGW_HEADERS})
target_link_libraries(Boost::headers INTERFACE ws2_32 mswsock)
# Without a backtrace library a stack trace lists each frame's module and address.
add_library(Boost::stacktrace_backtrace INTERFACE IMPORTED)

set(ORNIKA_BOOST_URL_SOURCE ${CMAKE_BINARY_DIR}/generated/boost_url.cpp)
file(CONFIGURE OUTPUT ${ORNIKA_BOOST_URL_SOURCE} CONTENT "#include <boost/url/src.hpp>\n")
add_library(ornika_boost_url STATIC ${ORNIKA_BOOST_URL_SOURCE})
target_link_libraries(ornika_boost_url PUBLIC Boost::headers)
add_library(Boost::url ALIAS ornika_boost_url)

add_library(fmt::fmt INTERFACE IMPORTED)
target_include_directories(fmt::fmt SYSTEM INTERFACE ${ORNIKA_MINGW_HEADERS})
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${ORNIKA_MINGW_HEADERS})

add_library(OpenSSL::Crypto STATIC IMPORTED)
set_target_properties(OpenSSL::Crypto PROPERTIES IMPORTED_LOCATION ${ORNIKA_WINDOWS_PREFIX}/lib/libcrypto.a
  INTERFACE_INCLUDE_DIRECTORIES ${ORNIKA_WINDOWS_PREFIX}/include)
target_link_libraries(OpenSSL::Crypto INTERFACE ws2_32 crypt32 bcrypt)
add_library(OpenSSL::SSL STATIC IMPORTED)
set_target_properties(OpenSSL::SSL PROPERTIES IMPORTED_LOCATION ${ORNIKA_WINDOWS_PREFIX}/lib/libssl.a
  INTERFACE_INCLUDE_DIRECTORIES ${ORNIKA_WINDOWS_PREFIX}/include)
target_link_libraries(OpenSSL::SSL INTERFACE OpenSSL::Crypto)

add_library(PkgConfig::NGHTTP2 STATIC IMPORTED)
set_target_properties(PkgConfig::NGHTTP2 PROPERTIES IMPORTED_LOCATION ${ORNIKA_WINDOWS_PREFIX}/lib/libnghttp2.a
  INTERFACE_INCLUDE_DIRECTORIES ${ORNIKA_WINDOWS_PREFIX}/include INTERFACE_COMPILE_DEFINITIONS NGHTTP2_STATICLIB)

set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)
find_package(Threads REQUIRED)

if(ORNIKA_BUILD_TESTS)
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # GoogleTest's own build names its targets GTest::gtest, GTest::gtest_main and GTest::gmock too.
  foreach(library gtest gtest_main gmock)
    if(NOT TARGET GTest::${library})
      add_library(GTest::${library} ALIAS ${library})
    endif()
  endforeach()
endif()
