# Cross build for 64-bit Windows with MinGW-w64 (Debian's
# g++-mingw-w64-x86-64). Everything is linked statically, so quillmar.exe
# and the test programs need no DLL beside them. When Wine is installed,
# the test programs run under it; its prefix lives in the build directory.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

# The compilers with the POSIX thread model: the statistics of a large log
# run on std::thread, which the win32 model's library lacks.
# Linked statically, the threads library adds no DLL.
set(QUILLMAR_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUILLMAR_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUILLMAR_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QUILLMAR_MINGW_TRIPLE}-windres)

# Libraries and headers come from the MinGW-w64 tree only; programs (Wine)
# from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${QUILLMAR_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Debian's wine64 package puts the 64-bit loader outside the PATH; the
# `wine` script in the PATH finds it too, but talks about a missing 32-bit
# Wine unless WINEDEBUG says otherwise.
find_program(QUILLMAR_WINE NAMES wine64 wine PATHS /usr/lib/wine
             DOC "Wine, to run the Windows test programs")
if(QUILLMAR_WINE)
  set(QUILLMAR_WINEPREFIX "${CMAKE_BINARY_DIR}/wine-prefix")
  set(CMAKE_CROSSCOMPILING_EMULATOR
      "${CMAKE_COMMAND};-E;env;WINEPREFIX=${QUILLMAR_WINEPREFIX};WINEDEBUG=-all;${QUILLMAR_WINE}")
endif()
