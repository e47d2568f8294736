# Cross-build for 32-bit Windows with mingw-w64; programs run through Wine.
set(XBM_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
