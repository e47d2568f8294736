# Shared by the mingw-w64 toolchain files, which set XBM_MINGW_TRIPLE.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${XBM_MINGW_TRIPLE})

# The -posix thread model: GoogleTest needs std::thread and std::mutex, which the -win32
# compilers lack.
set(CMAKE_C_COMPILER ${XBM_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${XBM_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${XBM_MINGW_TRIPLE}-windres)
set(CMAKE_DLLTOOL ${XBM_MINGW_TRIPLE}-dlltool)
set(CMAKE_OBJDUMP ${XBM_MINGW_TRIPLE}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${XBM_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No mingw runtime DLL (libstdc++, libgcc, winpthread) has to travel with the programs.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -static)

set(CMAKE_CROSSCOMPILING_EMULATOR wine)
