# Lists the dynamic symbols the module defines and requires exactly its three entry points.
# Run as: cmake -DNM=<nm> -DMODULE=<libxbmfilter.so> -P exports.cmake
execute_process(COMMAND ${NM} -D --defined-only ${MODULE}
  OUTPUT_VARIABLE listing RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${MODULE}: ${errors}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(symbols "")
foreach(line IN LISTS lines)
  # "<address> <type> <name>"; the name may carry a version ("fltInfo@@XBMFILTER_1").
  if(line MATCHES "^[0-9a-fA-F]* +[A-Za-z] +([^ @]+)")
    list(APPEND symbols "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(SORT symbols)
set(want fltInfo fltLoad fltSave)
if(NOT symbols STREQUAL want)
  message(FATAL_ERROR "have exports [${symbols}], want [${want}]\n${listing}")
endif()
message(STATUS "exports: ${symbols}")
