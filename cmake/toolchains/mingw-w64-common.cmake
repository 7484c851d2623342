# Shared part of the two mingw-w64 toolchain files: cross-builds for Windows
# with Debian's g++-mingw-w64 packages. The including file sets
# RILLORA_MINGW_TRIPLE (and the processor) first.
#
# The compilers with the "win32" thread model come first: the plug-in starts
# no thread, and that model needs no winpthread library at all.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 6.1)

find_program(CMAKE_C_COMPILER NAMES ${RILLORA_MINGW_TRIPLE}-gcc-win32 ${RILLORA_MINGW_TRIPLE}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${RILLORA_MINGW_TRIPLE}-g++-win32 ${RILLORA_MINGW_TRIPLE}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${RILLORA_MINGW_TRIPLE}-windres)
find_program(CMAKE_AR NAMES ${RILLORA_MINGW_TRIPLE}-gcc-ar-win32 ${RILLORA_MINGW_TRIPLE}-ar)
find_program(CMAKE_RANLIB NAMES ${RILLORA_MINGW_TRIPLE}-gcc-ranlib-win32 ${RILLORA_MINGW_TRIPLE}-ranlib)
find_program(RILLORA_MINGW_OBJDUMP NAMES ${RILLORA_MINGW_TRIPLE}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${RILLORA_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The toolchain's own run-time libraries (libgcc, libstdc++) are linked in,
# so a program or library needs only DLLs that every Windows has. No link
# time is written into the files: the same sources give the same bytes.
set(rillora_mingw_link "-static-libgcc -static-libstdc++ -static -Wl,--no-insert-timestamp")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${rillora_mingw_link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${rillora_mingw_link}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${rillora_mingw_link}")

# Programs built here run under Wine on this machine.
find_program(RILLORA_WINE NAMES wine)
if(RILLORA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${RILLORA_WINE})
endif()
