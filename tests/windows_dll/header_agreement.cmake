# Checks that the stand-in Direct3D 9 header (platform/d3d9/d3d9.h) agrees
# with the platform's own, the cross toolchain's d3d9.h, on everything it
# declares, so the plug-in's sources mean the same on Linux and on Windows:
#   - every constant and enumerator exists there with the same value, and
#     each enumerator belongs to the enumeration of the same name;
#   - enumerations have the same size and promote to an integer of the same
#     signedness;
#   - typedefs have the same size and signedness;
#   - records have the same size and the same offset for every field;
#   - every interface method has the same parameter and result types, and
#     the stand-in's reference-counting base stands for IUnknown.
# What the stand-in says is measured by a Linux program generated from its
# text, compiled for the same pointer width as the Windows target; it is then
# asserted in one file compiled (syntax only) against the platform's header.
# Each disagreement is one failed static_assert that names what differs.
#
#   cmake -DSOURCE_DIR=<repo> -DWORK_DIR=<dir> -DARCH=x64|x86 -DHOST_CXX=g++
#         -DMINGW_CXX=x86_64-w64-mingw32-g++ -P header_agreement.cmake
#
# HEADER names another stand-in header to read. With EXPECT_FAULTS (failed
# assertion messages separated by "|") the check is turned round for a header
# written to be wrong: it passes only when each of those disagreements is
# found.
cmake_minimum_required(VERSION 3.25)
foreach(var SOURCE_DIR WORK_DIR ARCH HOST_CXX MINGW_CXX)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "header_agreement: ${var} is not set")
  endif()
endforeach()
if(ARCH STREQUAL "x86")
  set(host_width -m32)
else()
  set(host_width -m64)
endif()

if(NOT DEFINED HEADER)
  set(HEADER ${SOURCE_DIR}/platform/d3d9/d3d9.h)
endif()
set(header ${HEADER})
file(READ ${header} text)
# Comments out of the way; the text is then one long line per statement.
string(REGEX REPLACE "//[^\n]*" "" text "${text}")
string(REGEX REPLACE "\\\\\n" " " text "${text}")
string(REGEX REPLACE "#[^\n]*" "" text "${text}")
string(REGEX REPLACE "[\n\t ]+" " " text "${text}")
# Semicolons would split CMake's lists: statements end in "@" here.
string(REPLACE ";" "@" text "${text}")

set(facts "")      # lines of the Linux program that print static_asserts
macro(fact line)
  string(APPEND facts "  ${line}\n")
endmacro()
# Prints a static_assert that the expression has the value it has here.
macro(measure expr label)
  fact("Emit(\"${expr}\", static_cast<long long>(${expr}), \"${label}\");")
endmacro()

# Enumerations: enum NAME : TYPE { A = 1, B = 2, ... };
string(REGEX MATCHALL "enum [A-Za-z0-9_]+ (: [a-z0-9_]+ )?{[^}]*}" enums "${text}")
foreach(e IN LISTS enums)
  string(REGEX MATCH "enum ([A-Za-z0-9_]+)" _ "${e}")
  set(type ${CMAKE_MATCH_1})
  measure("sizeof(${type})" "size of ${type}")
  fact("Emit(\"std::is_signed_v<decltype(+std::declval<${type}>())>\", std::is_signed_v<decltype(+std::declval<${type}>())>, \"${type} promotes to a signed type\");")
  string(REGEX MATCH "{([^}]*)}" _ "${e}")
  string(REPLACE "," ";" members "${CMAKE_MATCH_1}")
  foreach(m IN LISTS members)
    if(m MATCHES "^ *([A-Za-z0-9_]+) *=")
      set(name ${CMAKE_MATCH_1})
      measure("static_cast<long long>(${name})" "value of ${name}")
      list(APPEND enum_members "${name}|${type}")
    endif()
  endforeach()
endforeach()

# Constants: constexpr TYPE NAME = EXPR;
string(REGEX MATCHALL "constexpr [A-Za-z0-9_]+ [A-Za-z0-9_]+ = [^@]*@" constants "${text}")
foreach(c IN LISTS constants)
  string(REGEX MATCH "constexpr [A-Za-z0-9_]+ ([A-Za-z0-9_]+) =" _ "${c}")
  measure("static_cast<long long>(${CMAKE_MATCH_1})" "value of ${CMAKE_MATCH_1}")
endforeach()

# Typedefs: typedef TYPE NAME;
string(REGEX MATCHALL "typedef [A-Za-z0-9_ ]+\\*? [A-Za-z0-9_]+@" typedefs "${text}")
foreach(t IN LISTS typedefs)
  string(REGEX MATCH " ([A-Za-z0-9_]+)@$" _ "${t}")
  set(name ${CMAKE_MATCH_1})
  measure("sizeof(${name})" "size of ${name}")
  if(NOT t MATCHES "\\*")
    fact("Emit(\"std::is_signed_v<${name}>\", std::is_signed_v<${name}>, \"${name} is signed\");")
  endif()
endforeach()

# Records: struct NAME { fields };  (the first level of braces; an anonymous
# union or struct inside is read for its fields too)
string(REGEX MATCHALL "struct [A-Za-z0-9_]+ {([^{}]|{[^{}]*({[^{}]*}[^{}]*)*})*}" records "${text}")
foreach(r IN LISTS records)
  string(REGEX MATCH "^struct ([A-Za-z0-9_]+)" _ "${r}")
  set(type ${CMAKE_MATCH_1})
  measure("sizeof(${type})" "size of ${type}")
  string(REGEX REPLACE "^struct [A-Za-z0-9_]+ {" "" body "${r}")
  string(REGEX REPLACE "(union|struct) {" "@" body "${body}")
  string(REPLACE "}" "@" body "${body}")
  string(REPLACE "@" ";" body "${body}")
  foreach(declaration IN LISTS body)
    string(STRIP "${declaration}" declaration)
    if(declaration MATCHES "^[A-Za-z0-9_]+\\*? \\*?([A-Za-z0-9_, *]+)(\\[[0-9]+\\])*$")
      string(REGEX REPLACE "\\[[0-9]+\\]" "" names "${CMAKE_MATCH_1}")
      string(REGEX REPLACE "^[A-Za-z0-9_]+\\*? " "" names "${declaration}")
      string(REGEX REPLACE "\\[[0-9]+\\]" "" names "${names}")
      string(REPLACE "*" "" names "${names}")
      string(REPLACE "," ";" names "${names}")
      foreach(field IN LISTS names)
        string(STRIP "${field}" field)
        measure("offsetof(${type}, ${field})" "offset of ${type}::${field}")
      endforeach()
    endif()
  endforeach()
endforeach()

# Interfaces: class NAME : public BASE { ... virtual RET Method(PARAMS) = 0@ ... }.
# Each method must have the platform's parameter and result types (spelled
# with the same names, which the platform's header defines its own way) and
# its calling convention. The stand-in's reference-counting base stands for
# IUnknown.
set(methods_text "")
string(REGEX MATCHALL "class [A-Za-z0-9_]+ [^{]*{[^}]*}" classes "${text}")
foreach(c IN LISTS classes)
  string(REGEX MATCH "^class ([A-Za-z0-9_]+)" _ "${c}")
  set(class ${CMAKE_MATCH_1})
  if(class STREQUAL "IUnknownLike")
    set(class IUnknown)
  endif()
  string(REGEX MATCHALL "virtual [^@(]+\\([^)]*\\) = 0@" declarations "${c}")
  foreach(d IN LISTS declarations)
    string(REGEX MATCH "virtual (.+) ([A-Za-z0-9_]+)\\(([^)]*)\\)" _ "${d}")
    set(result ${CMAKE_MATCH_1})
    set(method ${CMAKE_MATCH_2})
    string(REPLACE "," ";" params "${CMAKE_MATCH_3}")
    set(types "")
    foreach(p IN LISTS params)
      string(STRIP "${p}" p)
      string(REGEX REPLACE "[A-Za-z0-9_]+$" "" p "${p}")
      string(STRIP "${p}" p)
      list(APPEND types "${p}")
    endforeach()
    list(JOIN types ", " types)
    string(APPEND methods_text "static_assert(std::is_same_v<decltype(&${class}::${method}), "
      "${result} (STDMETHODCALLTYPE ${class}::*)(${types})>, \"${class}::${method}(${types}) returning ${result}\");\n")
  endforeach()
endforeach()

file(MAKE_DIRECTORY ${WORK_DIR})
file(WRITE ${WORK_DIR}/standin_facts.cpp
"// Generated from platform/d3d9/d3d9.h: prints what the stand-in says, as
// static_asserts for the platform's header.
#include <cstddef>
#include <cstdio>
#include <type_traits>
#include <utility>
#include \"${header}\"
static void Emit(const char* expr, long long value, const char* label) {
  std::printf(\"static_assert((%s) == %lldLL, \\\"%s\\\");\\n\", expr, value, label);
}
int main() {
${facts}  return 0;
}
")
execute_process(COMMAND ${HOST_CXX} ${host_width} -std=c++20 -w -I${SOURCE_DIR}/platform ${WORK_DIR}/standin_facts.cpp
                        -o ${WORK_DIR}/standin_facts
                RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  file(WRITE ${WORK_DIR}/probe.cpp "int main() { return 0; }\n")
  execute_process(COMMAND ${HOST_CXX} ${host_width} ${WORK_DIR}/probe.cpp -o ${WORK_DIR}/probe
                  RESULT_VARIABLE probe_status OUTPUT_QUIET ERROR_QUIET)
  if(NOT probe_status EQUAL 0)
    message(STATUS "skipped: ${HOST_CXX} cannot build ${host_width} programs (gcc-multilib, tools/install-deps.sh --ci)")
    return()
  endif()
  message(FATAL_ERROR "header_agreement: the stand-in's facts do not compile: ${errors}")
endif()
execute_process(COMMAND ${WORK_DIR}/standin_facts RESULT_VARIABLE status OUTPUT_VARIABLE asserts)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "header_agreement: ${WORK_DIR}/standin_facts failed: ${status}")
endif()

set(members_text "")
foreach(pair IN LISTS enum_members)
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 name)
  list(GET pair 1 type)
  string(APPEND members_text
    "static_assert(std::is_same_v<decltype(${name}), ${type}>, \"${name} is an enumerator of ${type}\");\n")
endforeach()

file(WRITE ${WORK_DIR}/platform_agrees.cpp
"// Generated: what the stand-in says, asserted against the platform's own
// Direct3D 9 header.
#include <cstddef>
#include <type_traits>
#include <utility>
#include \"d3d9/d3d9.h\"
${members_text}${methods_text}${asserts}")

execute_process(COMMAND ${MINGW_CXX} -std=c++20 -fsyntax-only -w -fmax-errors=0
                        -I${SOURCE_DIR}/platform/win32/include ${WORK_DIR}/platform_agrees.cpp
                RESULT_VARIABLE status ERROR_VARIABLE errors)
string(REGEX MATCHALL "#define [A-Za-z0-9_]+|static_assert|Emit\\(" counted "${asserts}${members_text}${methods_text}")
list(LENGTH counted count)
string(REGEX MATCHALL "static assertion failed: [^\n]*" failures "${errors}")
list(TRANSFORM failures REPLACE "^static assertion failed: " "")
list(REMOVE_DUPLICATES failures)
if(DEFINED EXPECT_FAULTS)
  string(REPLACE "|" ";" EXPECT_FAULTS "${EXPECT_FAULTS}")
  set(unseen "")
  foreach(text IN LISTS EXPECT_FAULTS)
    list(FIND failures "${text}" at)
    if(at EQUAL -1)
      list(APPEND unseen "${text}")
    endif()
  endforeach()
  foreach(line IN LISTS failures)
    message(NOTICE "${ARCH}: ${line}")
  endforeach()
  if(unseen)
    list(JOIN unseen "; " unseen_text)
    message(FATAL_ERROR "header_agreement: disagreements not found in ${header}: ${unseen_text}")
  endif()
  message(STATUS "${ARCH}: every expected disagreement found in ${header}")
  return()
endif()
if(status EQUAL 0)
  message(STATUS "${ARCH}: the stand-in d3d9.h agrees with the platform's on ${count} facts")
else()
  string(REGEX MATCHALL "(static assertion failed: [^\n]*|error: [^\n]*)" lines "${errors}")
  list(REMOVE_DUPLICATES lines)
  foreach(line IN LISTS lines)
    message(NOTICE "${ARCH}: ${line}")
  endforeach()
  message(FATAL_ERROR "header_agreement: the stand-in d3d9.h disagrees with the platform's (${ARCH}, above)")
endif()
