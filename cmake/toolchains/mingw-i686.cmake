# Cross-compiles the plug-in as a 32-bit x86 Windows DLL with MinGW-w64.
#
#   cmake --preset windows
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-i686.cmake
#
# The data-acquisition hosts that load the plug-in are 32-bit processes, so
# the DLL must be i686, and its exports use the stdcall convention. Tests of
# the result run under Wine when it is installed.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(MORVEL_MINGW_TRIPLET i686-w64-mingw32)

set(CMAKE_C_COMPILER ${MORVEL_MINGW_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${MORVEL_MINGW_TRIPLET}-g++)
set(CMAKE_RC_COMPILER ${MORVEL_MINGW_TRIPLET}-windres)

# Libraries and headers come only from the MinGW sysroot; programs (Wine,
# the build's own tools) come from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${MORVEL_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(MORVEL_WINE NAMES wine DOC "Wine, to run the Windows test programs on this machine")
if(MORVEL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${MORVEL_WINE})
endif()
