# The warning list for the project's own targets; XBM_WERROR turns it into errors (on in CI).
function(xbm_warnings target)
  if(MSVC)
    return()
  endif()
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow -Wcast-qual -Wformat=2
    $<$<COMPILE_LANGUAGE:CXX>:-Wold-style-cast>)
  if(XBM_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
