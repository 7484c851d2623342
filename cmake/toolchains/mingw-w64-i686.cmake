# 32-bit Windows (x86) with mingw-w64:
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-i686.cmake ...
# or the windows-x86 preset.
set(CMAKE_SYSTEM_PROCESSOR X86)
set(RILLORA_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)

# Single-precision results are fixed bit for bit: floats are computed in SSE
# registers, rounded at every operation as on x64, never in the x87 unit's
# wider registers. Every x86 Windows that runs a Direct3D 9 host has SSE2.
# A host compiled by another compiler may call in with a stack aligned to 4
# bytes only; functions that keep SSE values on the stack realign it.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse -mincoming-stack-boundary=2")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse -mincoming-stack-boundary=2")
