# Run after a test program is linked (cmake -P): lists the program's tests
# and writes a CTest file that registers one test per GoogleTest suite, which
# runs that suite's tests in one process.
#
#   -DPROGRAM=<test program> -DNAME=<program name> -DWORKING_DIRECTORY=<dir>
#   -DTIMEOUT=<seconds> -DOUT=<CTest file to write>
#   [-DLAUNCHER=<program that runs each entry's command, e.g. on its own X server>]
#
# Starting a sanitizer build's program costs far more than most of its tests;
# one process per suite keeps that cost off the suite's total time while
# ctest -j still has many entries to spread over the cores.
foreach(var PROGRAM NAME WORKING_DIRECTORY TIMEOUT OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "ZavDiscoverSuites: ${var} is not set")
  endif()
endforeach()

execute_process(
  COMMAND "${PROGRAM}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKING_DIRECTORY}"
  TIMEOUT 120
  RESULT_VARIABLE result
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${PROGRAM} failed (${result}):\n${listing}\n${errors}")
endif()

# A suite line starts in the first column and ends with a dot, before an
# optional "# TypeParam = ..." comment; its tests follow, indented.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(launcher "")
if(DEFINED LAUNCHER AND NOT LAUNCHER STREQUAL "")
  set(launcher "[==[${LAUNCHER}]==] ")
endif()
set(content "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    string(APPEND content
      "add_test([==[${NAME}:${suite}]==] ${launcher}[==[${PROGRAM}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${NAME}:${suite}]==] PROPERTIES"
      " WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==] TIMEOUT ${TIMEOUT})\n")
  endif()
endforeach()
file(WRITE "${OUT}" "${content}")
