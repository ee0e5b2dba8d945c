# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (the POSIX thread model, which
# std::thread and std::mutex need). ORNIKA_WINDOWS_PREFIX is the folder holding the cross-built
# OpenSSL and nghttp2 (scripts/windows.sh); libraries and headers are looked for there and in
# MinGW's own folder only, never in the build machine's /usr.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ORNIKA_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ORNIKA_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORNIKA_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${ORNIKA_MINGW_TRIPLET}-windres)

set(ORNIKA_WINDOWS_PREFIX "$ENV{ORNIKA_WINDOWS_PREFIX}" CACHE PATH "Cross-built OpenSSL and nghttp2")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ORNIKA_WINDOWS_PREFIX)
set(CMAKE_FIND_ROOT_PATH /usr/${ORNIKA_MINGW_TRIPLET} ${ORNIKA_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Tests of the Windows build run under Wine.
find_program(ORNIKA_WINE wine)
if(ORNIKA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ORNIKA_WINE})
endif()
