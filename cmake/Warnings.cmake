option(ORNIKA_WERROR "Treat warnings as errors" OFF)

function(ornika_enable_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wconversion
                         -Wsign-conversion -Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual
                         -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
  if(ORNIKA_WERROR)
    # GCC 12 reports these inside libstdc++ for correct code in optimised builds (string
    # concatenation, vector copies), and Asio's fences under ThreadSanitizer; they stay visible as
    # warnings but do not fail the build.
    target_compile_options(${target} PRIVATE -Werror -Wno-error=restrict -Wno-error=stringop-overflow
                           -Wno-error=stringop-overread -Wno-error=array-bounds -Wno-error=maybe-uninitialized
                           -Wno-error=format-truncation -Wno-error=tsan)
  endif()
endfunction()
