option(ORNIKA_WERROR "Treat warnings as errors" OFF)

function(ornika_enable_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wconversion
                         -Wsign-conversion -Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual
                         -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
  if(ORNIKA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
