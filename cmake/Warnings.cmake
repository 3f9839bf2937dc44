option(LMR_WERROR "Treat warnings as errors" OFF)
if(DEFINED ENV{CI})
  set(LMR_WERROR ON)
endif()

function(lmr_set_warnings target)
  target_compile_options(
    ${target}
    PRIVATE -Wall
            -Wextra
            -Wpedantic
            -Wnon-virtual-dtor
            -Woverloaded-virtual
            -Wcast-align
            -Wnull-dereference
            -Wformat=2
            -Wimplicit-fallthrough
            -Wold-style-cast)
  if(LMR_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
