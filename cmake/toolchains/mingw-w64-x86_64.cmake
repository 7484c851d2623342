# 64-bit Windows (x64) with mingw-w64:
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake ...
# or the windows-x64 preset.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(RILLORA_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
