# check-source-lists.cmake — every C and C++ source file is named in a
# CMakeLists.txt (or a cmake/*.cmake file) of the tree, so none is left out
# of the build:
#
#   cmake -DSOURCE_DIR=<repository> [-DFOLDERS=src;platform;...] -P tools/check-source-lists.cmake
#
# It reads the names the CMake files give (relative to the file's folder, or
# under ${CMAKE_SOURCE_DIR} or ${CMAKE_CURRENT_SOURCE_DIR}) and reports, one
# line each, a .c or .cpp file under FOLDERS that none names, a named file
# that does not exist, and a glob that picks sources; then fails. The
# Windows build's sources are listed in the same files, so they are checked
# here too, where no Windows build is configured.
#
# Headers are not checked: a header is compiled as part of each file that
# includes it, and naming it in a target's list changes nothing that is
# built. tests/fixtures/ holds the checks' own sample trees, which are data.

cmake_minimum_required(VERSION 3.25)

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "check-source-lists: SOURCE_DIR is not set")
endif()
if(NOT DEFINED FOLDERS)
  set(FOLDERS src platform preview tests bench fuzz tools)
endif()
get_filename_component(root "${SOURCE_DIR}" ABSOLUTE)

# The paths under FOLDERS, in their normal form.
function(glob_under out)
  set(found "")
  foreach(folder IN LISTS FOLDERS)
    cmake_path(SET base NORMALIZE "${root}/${folder}")
    foreach(pattern IN LISTS ARGN)
      file(GLOB_RECURSE more LIST_DIRECTORIES false "${base}/${pattern}")
      foreach(path IN LISTS more)
        cmake_path(NORMAL_PATH path)
        list(APPEND found "${path}")
      endforeach()
    endforeach()
  endforeach()
  list(FILTER found EXCLUDE REGEX "^${root}/tests/fixtures/")
  list(REMOVE_DUPLICATES found)
  list(SORT found)
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# The CMake files: the top one, cmake/*.cmake, and every CMakeLists.txt
# below the folders.
glob_under(cmake_files CMakeLists.txt)
file(GLOB_RECURSE more LIST_DIRECTORIES false "${root}/cmake/*.cmake")
list(PREPEND cmake_files "${root}/CMakeLists.txt" ${more})
list(REMOVE_DUPLICATES cmake_files)

set(faults "")
set(named "")
foreach(cmake_file IN LISTS cmake_files)
  get_filename_component(dir "${cmake_file}" DIRECTORY)
  file(READ "${cmake_file}" text)
  # Comments name files too ("x.cpp holds ..."): they list nothing.
  string(REGEX REPLACE "(^|[\n \t])#[^\n]*" "\\1" text "${text}")
  string(REGEX MATCHALL "[^ \t\n()\"]+\\.(cpp|c)([ \t\n)\"]|$)" tokens "${text}")
  file(RELATIVE_PATH where "${root}" "${cmake_file}")
  foreach(token IN LISTS tokens)
    string(REGEX REPLACE "[ \t\n)\"]$" "" token "${token}")
    if(token MATCHES "[*?]")
      list(APPEND faults "a glob picks sources in ${where}: ${token}")
      continue()
    endif()
    string(REPLACE "\${CMAKE_SOURCE_DIR}" "${root}" path "${token}")
    string(REPLACE "\${PROJECT_SOURCE_DIR}" "${root}" path "${path}")
    string(REPLACE "\${CMAKE_CURRENT_SOURCE_DIR}" "${dir}" path "${path}")
    if(path MATCHES "\\$[{<]")
      # A name made from a variable cannot be read here: the lists name
      # their files as they stand.
      list(APPEND faults "a source name made from a variable in ${where}: ${token}")
      continue()
    endif()
    if(NOT IS_ABSOLUTE "${path}")
      set(path "${dir}/${path}")
    endif()
    cmake_path(NORMAL_PATH path)
    if(NOT EXISTS "${path}")
      list(APPEND faults "a listed source does not exist in ${where}: ${token}")
      continue()
    endif()
    list(APPEND named "${path}")
  endforeach()
endforeach()

glob_under(sources *.cpp *.c)
foreach(source IN LISTS sources)
  if(NOT source IN_LIST named)
    file(RELATIVE_PATH name "${root}" "${source}")
    list(APPEND faults "left out of every source list: ${name}")
  endif()
endforeach()

list(LENGTH sources checked)
if(faults)
  foreach(fault IN LISTS faults)
    message("source lists: ${fault}")
  endforeach()
  list(LENGTH faults count)
  message(FATAL_ERROR "source lists: ${count} fault(s) among ${checked} source file(s)")
endif()
message("source lists: all ${checked} source file(s) are listed")
