# Fails when the plug-in's folders include each other in a circle.
#
#   cmake -DSOURCE_DIR=<repo>/src -P tools/check-include-cycles.cmake
#
# Every `#include "folder/..."` in a file of src/<from>/ that names another
# folder of src/ is an edge from <from> to <folder>. A folder that reaches
# itself along the edges is in a cycle: each such folder is reported on one
# line with the way round and the file that makes the first step, and the
# script exits with an error.

cmake_minimum_required(VERSION 3.20)

if(NOT SOURCE_DIR OR NOT IS_DIRECTORY "${SOURCE_DIR}")
  message(FATAL_ERROR "check-include-cycles: SOURCE_DIR must name the src folder (got '${SOURCE_DIR}')")
endif()

file(GLOB entries RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*")
set(folders "")
foreach(entry IN LISTS entries)
  if(IS_DIRECTORY "${SOURCE_DIR}/${entry}")
    list(APPEND folders "${entry}")
  endif()
endforeach()

# edges_<from>: the folders <from> includes; via_<from>_<to>: one file that does.
foreach(from IN LISTS folders)
  set(edges_${from} "")
  file(GLOB_RECURSE files "${SOURCE_DIR}/${from}/*.h" "${SOURCE_DIR}/${from}/*.cpp")
  foreach(file IN LISTS files)
    file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[A-Za-z0-9_]+/")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([A-Za-z0-9_]+)/.*" "\\1" to "${line}")
      if(NOT to STREQUAL from AND to IN_LIST folders AND NOT to IN_LIST edges_${from})
        list(APPEND edges_${from} "${to}")
        file(RELATIVE_PATH via_${from}_${to} "${SOURCE_DIR}" "${file}")
      endif()
    endforeach()
  endforeach()
endforeach()

# For each folder, a breadth-first walk that remembers how each folder was
# first reached; reaching the start again closes a cycle.
set(cycles 0)
foreach(start IN LISTS folders)
  set(queue ${edges_${start}})
  set(seen ${edges_${start}})
  foreach(to IN LISTS edges_${start})
    set(path_${to} "${start} -> ${to}")
  endforeach()
  while(queue)
    list(POP_FRONT queue at)
    if(at STREQUAL start)
      math(EXPR cycles "${cycles} + 1")
      string(REGEX MATCH "^[^ ]+ -> ([^ ]+)" first "${path_${at}}")
      set(step "${CMAKE_MATCH_1}")
      message(NOTICE "include cycle: ${path_${at}} (src/${via_${start}_${step}} is the first step)")
      break()
    endif()
    foreach(to IN LISTS edges_${at})
      if(NOT to IN_LIST seen)
        list(APPEND seen "${to}")
        list(APPEND queue "${to}")
        set(path_${to} "${path_${at}} -> ${to}")
      endif()
    endforeach()
  endwhile()
endforeach()

if(cycles GREATER 0)
  message(FATAL_ERROR "check-include-cycles: ${cycles} folder(s) of src/ include themselves through others")
endif()
list(LENGTH folders count)
message(STATUS "check-include-cycles: no cycle among the ${count} folders of src/")
