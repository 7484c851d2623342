# The Windows add-ons, cross-built alongside the Linux build: one mingw-w64
# build per architecture, configured as the windows-x86 and windows-x64
# presets are, in <build>/windows-x86 and <build>/windows-x64. They are
# rebuilt with every build, so the tests of the Linux build (label
# "windows") always read and run the DLLs of the current sources.
#
# RILLORA_WINDOWS_BUILDS is on where both cross compilers are installed
# (tools/install-deps.sh --windows), except in sanitizer and fuzzing builds.
# When it is off, RILLORA_WINDOWS_BUILDS_REASON says why, for the tests that
# are skipped.

find_program(RILLORA_MINGW_X86_CXX NAMES i686-w64-mingw32-g++-win32 i686-w64-mingw32-g++)
find_program(RILLORA_MINGW_X64_CXX NAMES x86_64-w64-mingw32-g++-win32 x86_64-w64-mingw32-g++)

set(reason "")
if(NOT RILLORA_MINGW_X86_CXX OR NOT RILLORA_MINGW_X64_CXX)
  set(reason "the mingw-w64 cross compilers are not installed (tools/install-deps.sh --windows)")
elseif(RILLORA_SANITIZE OR RILLORA_FUZZ)
  set(reason "sanitizer and fuzzing builds make no Windows add-on")
endif()
if(reason STREQUAL "")
  set(default ON)
else()
  set(default OFF)
endif()
option(RILLORA_WINDOWS_BUILDS "Cross-build the Windows add-ons (x86, x64) alongside" ${default})
if(RILLORA_WINDOWS_BUILDS AND NOT reason STREQUAL "")
  message(WARNING "RILLORA_WINDOWS_BUILDS is on, but ${reason}: no Windows add-on is built")
  set(RILLORA_WINDOWS_BUILDS OFF)
elseif(NOT RILLORA_WINDOWS_BUILDS AND reason STREQUAL "")
  set(reason "RILLORA_WINDOWS_BUILDS is off")
endif()
set(RILLORA_WINDOWS_BUILDS_REASON "${reason}")

if(RILLORA_WINDOWS_BUILDS)
  include(ExternalProject)
  foreach(arch x86 x64)
    if(arch STREQUAL "x86")
      set(toolchain mingw-w64-i686)
    else()
      set(toolchain mingw-w64-x86_64)
    endif()
    set(RILLORA_WINDOWS_BUILD_DIR_${arch} ${CMAKE_BINARY_DIR}/windows-${arch})
    # A build with warnings as errors (the ci preset) makes its Windows
    # builds so too.
    set(warnings_as_errors "")
    if(CMAKE_COMPILE_WARNING_AS_ERROR)
      set(warnings_as_errors -DCMAKE_COMPILE_WARNING_AS_ERROR=ON)
    endif()
    ExternalProject_Add(rillora_windows_${arch}
      SOURCE_DIR ${CMAKE_SOURCE_DIR}
      BINARY_DIR ${RILLORA_WINDOWS_BUILD_DIR_${arch}}
      PREFIX ${CMAKE_BINARY_DIR}/windows-${arch}-steps
      CMAKE_GENERATOR Ninja
      CMAKE_ARGS
        -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/toolchains/${toolchain}.cmake
        -DCMAKE_BUILD_TYPE=Release
        ${warnings_as_errors}
      BUILD_ALWAYS ON
      INSTALL_COMMAND ""
      BUILD_BYPRODUCTS ${RILLORA_WINDOWS_BUILD_DIR_${arch}}/screensaver.rillora/screensaver.rillora.dll)
  endforeach()
endif()
