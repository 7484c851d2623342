# Runs d3dx_facts from the Linux build and from a Windows build (under Wine)
# on the same image files and compares what they print, one fault a line:
#   - the D3DX maths and the single-precision helpers: the same bits;
#   - 8-bit PNG files (PNG8): the same status, size and pixels, WIC against
#     libpng;
#   - every other file: the same status and size. JPEG decoders may round
#     their inverse transforms differently, and 16-bit samples may be reduced
#     to 8 bits differently; neither changes whether a file is accepted;
#   - files in WINDOWS_ONLY: refused on Linux, decoded on Windows (the
#     Windows Imaging Component reads CMYK JPEGs, which the Linux decoder
#     refuses).
#
#   cmake -DLINUX_EXE=... -DWINDOWS_EXE=... -DWINE=wine -DPREFIX=<dir>
#         -DIMAGES="a.png|b.jpg" -DPNG8="a.png" -DWINDOWS_ONLY="c.jpg" -P compare_facts.cmake
cmake_minimum_required(VERSION 3.25)
foreach(var LINUX_EXE WINDOWS_EXE WINE PREFIX IMAGES PNG8 WINDOWS_ONLY)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "compare_facts: ${var} is not set")
  endif()
endforeach()
if(NOT EXISTS "${WINDOWS_EXE}")
  message(FATAL_ERROR "compare_facts: ${WINDOWS_EXE} does not exist (the Windows build did not make it)")
endif()
string(REPLACE "|" ";" IMAGES "${IMAGES}")
string(REPLACE "|" ";" PNG8 "${PNG8}")
string(REPLACE "|" ";" WINDOWS_ONLY "${WINDOWS_ONLY}")

# Wine reaches this machine's files through drive Z:.
set(windows_images "")
foreach(image IN LISTS IMAGES)
  list(APPEND windows_images "Z:${image}")
endforeach()

execute_process(COMMAND ${LINUX_EXE} ${IMAGES} RESULT_VARIABLE status OUTPUT_VARIABLE linux_out ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "compare_facts: ${LINUX_EXE} failed (${status}): ${errors}")
endif()
# A private prefix, made by the first run (some seconds); no display is
# needed, and the optional .NET and HTML engines are not asked for.
# The prefix's server keeps a folder in TMPDIR that outlives it: beside the
# prefix, not in /tmp.
file(MAKE_DIRECTORY ${PREFIX}-tmp)
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY WINEPREFIX=${PREFIX} TMPDIR=${PREFIX}-tmp WINEDEBUG=-all
                        "WINEDLLOVERRIDES=mscoree,mshtml=" ${WINE} ${WINDOWS_EXE} ${windows_images}
                RESULT_VARIABLE status OUTPUT_VARIABLE windows_out ERROR_VARIABLE errors TIMEOUT 300)
if(NOT status EQUAL 0)
  string(STRIP "${errors}" errors)
  message(FATAL_ERROR "compare_facts: ${WINDOWS_EXE} under ${WINE} failed (${status}): ${errors}")
endif()
string(REPLACE "\r" "" windows_out "${windows_out}")

# Each output as KEY -> VALUE, the key being the first word (and the file's
# name for images).
function(read_facts text prefix)
  string(REPLACE ";" "," text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(keys "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^image ([^ ]+) (.*)$")
      set(key "image:${CMAKE_MATCH_1}")
      set(value "${CMAKE_MATCH_2}")
    elseif(line MATCHES "^([^ ]+) (.*)$")
      set(key "${CMAKE_MATCH_1}")
      set(value "${CMAKE_MATCH_2}")
    else()
      continue()
    endif()
    list(APPEND keys "${key}")
    set(${prefix}_${key} "${value}" PARENT_SCOPE)
  endforeach()
  set(${prefix}_keys "${keys}" PARENT_SCOPE)
endfunction()
read_facts("${linux_out}" linux)
read_facts("${windows_out}" windows)

set(faults "")
list(LENGTH linux_keys linux_count)
list(LENGTH windows_keys windows_count)
if(NOT linux_count EQUAL windows_count)
  list(APPEND faults "Linux printed ${linux_count} facts, Windows ${windows_count}")
endif()
foreach(key IN LISTS linux_keys)
  if(NOT DEFINED windows_${key})
    list(APPEND faults "${key}: missing from the Windows output")
    continue()
  endif()
  set(a "${linux_${key}}")
  set(b "${windows_${key}}")
  if(key MATCHES "^image:(.*)$")
    list(FIND WINDOWS_ONLY "${CMAKE_MATCH_1}" windows_only)
    if(NOT windows_only EQUAL -1)
      if(NOT a MATCHES "^invalid-data " OR NOT b MATCHES "^ok ")
        list(APPEND faults "${key}: refused on Linux and decoded on Windows expected; Linux ${a}, Windows ${b}")
      endif()
      continue()
    endif()
    list(FIND PNG8 "${CMAKE_MATCH_1}" exact)
    if(exact EQUAL -1)
      string(REGEX REPLACE " [0-9a-f]+$" "" a "${a}")
      string(REGEX REPLACE " [0-9a-f]+$" "" b "${b}")
    endif()
  endif()
  if(NOT a STREQUAL b)
    list(APPEND faults "${key}: Linux ${a}, Windows ${b}")
  endif()
endforeach()

foreach(text IN LISTS faults)
  message(NOTICE "compare_facts: ${text}")
endforeach()
list(LENGTH faults fault_count)
if(fault_count GREATER 0)
  message(FATAL_ERROR "compare_facts: ${fault_count} difference(s) between ${LINUX_EXE} and ${WINDOWS_EXE}")
endif()
message(STATUS "compare_facts: ${linux_count} facts agree")
