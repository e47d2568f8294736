# The Windows DLLs. quarnel.dll exports its services by ordinal only; every program and the
# module link an import library that dlltool makes from the same .def file, so they import by
# ordinal too. The module exports its three entry points under their plain names.
function(xbm_windows_kernel)
  set(def ${PROJECT_SOURCE_DIR}/kernel/quarnel.def)
  if(NOT CMAKE_DLLTOOL)
    find_program(CMAKE_DLLTOOL NAMES ${XBM_MINGW_TRIPLE}-dlltool dlltool REQUIRED)
  endif()
  target_sources(quarnel PRIVATE ${def})
  set_target_properties(quarnel PROPERTIES PREFIX "" LINK_DEPENDS ${def})
  # Replaces the linker's own import library before anything links against it.
  add_custom_command(TARGET quarnel POST_BUILD
    COMMAND ${CMAKE_DLLTOOL} -d ${def} -l $<TARGET_LINKER_FILE:quarnel>
    VERBATIM)
endfunction()

function(xbm_windows_module)
  target_sources(xbmfilter PRIVATE ${PROJECT_SOURCE_DIR}/Common/xbm/dllmain.cpp)
  set_target_properties(xbmfilter PROPERTIES PREFIX "")
  xbm_warnings(xbmfilter)
endfunction()
