# Fails when a header reaches a Boost header, directly or through the headers
# it includes. A camera maker builds a plug-in against the plug-in interface
# and the records it passes, so those must compile with our headers alone.
#
# Run with cmake -P and these variables ("|" separates list entries, because
# a test command line cannot carry CMake's own list separator):
#   COMPILER      the C++ compiler
#   INCLUDE_DIRS  the include directories of the library the headers belong to
#   SOURCE_ROOT   the folder the header names below are relative to
#   HEADERS       header names or glob patterns below SOURCE_ROOT
#   EXCLUDE       optional regular expression: matching headers are skipped
#                 (the serialization side, which uses Boost by design)
#
# Each header is compiled on its own with -H, which lists every header it
# opens as an include tree; the first Boost header met is reported with the
# chain of includes that led to it.

foreach(var COMPILER INCLUDE_DIRS SOURCE_ROOT HEADERS)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "CheckHeadersWithoutBoost: ${var} is not set")
  endif()
endforeach()

string(REPLACE "|" ";" include_dirs "${INCLUDE_DIRS}")
string(REPLACE "|" ";" patterns "${HEADERS}")

set(include_flags)
foreach(dir IN LISTS include_dirs)
  if(NOT dir STREQUAL "")
    list(APPEND include_flags "-I${dir}")
  endif()
endforeach()

list(REMOVE_DUPLICATES include_flags)

set(headers)
foreach(pattern IN LISTS patterns)
  file(GLOB matches RELATIVE "${SOURCE_ROOT}" "${SOURCE_ROOT}/${pattern}")
  if(NOT matches)
    message(FATAL_ERROR "CheckHeadersWithoutBoost: no header matches ${pattern}")
  endif()
  list(APPEND headers ${matches})
endforeach()
list(REMOVE_DUPLICATES headers)
list(SORT headers)

# Prints the include chain that leads from `header` to the first Boost header
# in the -H output `tree`; sets `found` in the caller when there is one.
function(report_boost header tree)
  string(REPLACE ";" "\\;" tree "${tree}")
  string(REPLACE "\n" ";" lines "${tree}")
  set(chain)
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^(\\.+) (.*)$")
      continue()
    endif()
    string(LENGTH "${CMAKE_MATCH_1}" depth)
    set(path "${CMAKE_MATCH_2}")
    # Keep the chain of open headers down to the parent of this one.
    list(LENGTH chain open)
    while(open GREATER_EQUAL depth)
      list(REMOVE_AT chain -1)
      math(EXPR open "${open} - 1")
    endwhile()
    list(APPEND chain "${path}")
    if(path MATCHES "/boost/")
      string(REPLACE ";" "\n    includes " text "${chain}")
      message(SEND_ERROR "${header} reaches Boost:\n    ${header}\n    includes ${text}")
      set(found TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

set(failed FALSE)
set(checked 0)
foreach(header IN LISTS headers)
  if(DEFINED EXCLUDE AND NOT EXCLUDE STREQUAL "" AND header MATCHES "${EXCLUDE}")
    continue()
  endif()
  execute_process(
    COMMAND "${COMPILER}" -std=c++17 -x c++ -fsyntax-only -H ${include_flags}
            "${SOURCE_ROOT}/${header}"
    RESULT_VARIABLE result
    OUTPUT_VARIABLE output
    ERROR_VARIABLE tree)
  math(EXPR checked "${checked} + 1")
  if(NOT result EQUAL 0)
    message(SEND_ERROR "${header} does not compile on its own:\n${output}${tree}")
    set(failed TRUE)
    continue()
  endif()
  set(found FALSE)
  report_boost("${header}" "${tree}")
  if(found)
    set(failed TRUE)
  endif()
endforeach()

if(checked EQUAL 0)
  message(FATAL_ERROR "CheckHeadersWithoutBoost: every header was excluded")
endif()
if(failed)
  message(FATAL_ERROR "CheckHeadersWithoutBoost: headers above reach Boost or do not compile")
endif()
message(STATUS "${checked} headers compile without Boost")
