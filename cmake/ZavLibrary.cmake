# zav_add_library(NAME
#                 [SOURCES file.cpp ...]   compiled sources; none makes a header-only library
#                 [HEADERS file.h ...]     the headers other code may include
#                 [PUBLIC target ...]      dependencies its headers need
#                 [PRIVATE target ...])    dependencies only its sources need
#
# Builds one library of a subsystem folder from explicit lists, so a folder
# can hold more than one library and each consumer links only what it uses.
#
# Headers are reached only through the library: each library's headers are
# linked into a folder of their own under the build tree, with their path
# below the source tree's top folder (serverlib/ or client/), and that
# folder is the library's only include directory. A library, program or test
# that includes a header of a library it does not link therefore fails to
# compile, which keeps the dependency direction honest.
#
# The core is compiled with hidden symbols: only what carries the export
# macro (foundation/ZavExport.h) is visible from a shared library that links
# it, as the SDK will.
set(ZAV_STAGE_DIR ${PROJECT_BINARY_DIR}/include CACHE INTERNAL "")

function(zav_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;HEADERS;PUBLIC;PRIVATE" ${ARGN})
  set(stage ${ZAV_STAGE_DIR}/${name})
  zav_stage_headers(${stage} ${ARG_HEADERS})

  set(sources)
  foreach(source IN LISTS ARG_SOURCES)
    get_filename_component(abs ${source} ABSOLUTE)
    list(APPEND sources ${abs})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY ZAV_LISTED_SOURCES ${sources})

  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${stage}>)
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE} zav_warnings)
    set_target_properties(${name} PROPERTIES
      CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    zav_precompile_headers(${name})
  else()
    if(ARG_PRIVATE)
      message(FATAL_ERROR "${name}: a header-only library has no private dependencies")
    endif()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE $<BUILD_INTERFACE:${stage}>)
    target_link_libraries(${name} INTERFACE ${ARG_PUBLIC})
  endif()
  # The dependencies as listed, for an instrumented twin of the library
  # (zav_fuzz_coverage_twin in cmake/ZavSanitizers.cmake).
  set_target_properties(${name} PROPERTIES ZAV_PUBLIC "${ARG_PUBLIC}" ZAV_PRIVATE "${ARG_PRIVATE}")
endfunction()

# Makes a stage folder hold links to exactly the given headers: each header
# is linked (zav_stage_header), and a link whose header is no longer listed
# is removed. The folder is not emptied first: files that the build generates
# into it (the export header) stay as they are, so a configure run that
# changes nothing leaves every staged file untouched and rebuilds nothing.
function(zav_stage_headers stage)
  set(staged)
  foreach(header IN LISTS ARGN)
    zav_stage_header(${stage} ${header})
    list(APPEND staged ${ZAV_STAGED_PATH})
  endforeach()
  file(GLOB_RECURSE present LIST_DIRECTORIES false ${stage}/*)
  foreach(file IN LISTS present)
    if(IS_SYMLINK ${file})
      list(FIND staged ${file} index)
      if(index EQUAL -1)
        file(REMOVE ${file})
      endif()
    endif()
  endforeach()
endfunction()

# Links one header into a library's stage folder, below the same path it has
# under the source tree's top folder (serverlib/cameras/X.h -> cameras/X.h),
# and sets ZAV_STAGED_PATH in the caller to the link's path. A link that
# already leads to the header is left alone.
function(zav_stage_header stage header)
  get_filename_component(abs ${header} ABSOLUTE)
  if(NOT EXISTS ${abs})
    message(FATAL_ERROR "Header ${abs} is listed but does not exist")
  endif()
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${abs})
  string(REGEX REPLACE "^[^/]+/(.*)$" "\\1" rel ${rel})
  set(link ${stage}/${rel})
  set(current "")
  if(IS_SYMLINK ${link})
    file(READ_SYMLINK ${link} current)
  endif()
  if(NOT current STREQUAL abs)
    get_filename_component(dir ${link} DIRECTORY)
    file(MAKE_DIRECTORY ${dir})
    # A file of that name that is no link (left by an older build) goes too.
    file(REMOVE ${link})
    file(CREATE_LINK ${abs} ${link} SYMBOLIC)
  endif()
  set_property(GLOBAL APPEND PROPERTY ZAV_LISTED_HEADERS ${abs})
  set(ZAV_STAGED_PATH ${link} PARENT_SCOPE)
endfunction()

# Fails the configuration when a source or header below `folder` belongs to
# no library, or to more than one: with explicit lists, a forgotten file
# would otherwise be silently left out of the build.
function(zav_check_listed_files folder)
  file(GLOB_RECURSE present CONFIGURE_DEPENDS ${folder}/*.cpp ${folder}/*.h)
  get_property(sources GLOBAL PROPERTY ZAV_LISTED_SOURCES)
  get_property(headers GLOBAL PROPERTY ZAV_LISTED_HEADERS)
  set(listed ${sources} ${headers})
  set(missing)
  foreach(file IN LISTS present)
    list(FIND listed ${file} index)
    if(index EQUAL -1)
      list(APPEND missing ${file})
    endif()
  endforeach()
  set(twice ${listed})
  list(REMOVE_DUPLICATES twice)
  list(LENGTH listed all)
  list(LENGTH twice unique)
  if(missing)
    string(REPLACE ";" "\n  " missing "${missing}")
    message(FATAL_ERROR "Files in no library (add them to their folder's CMakeLists.txt):\n  ${missing}")
  endif()
  if(NOT all EQUAL unique)
    message(FATAL_ERROR "A file of ${folder} is listed in more than one library")
  endif()
endfunction()

# Fails the configuration when a source or header in one of the subfolders
# of `folder` named in the list includes a header of a subfolder named after
# it: a folder may use the folders before it in the list, never one after
# it. The libraries' own include directories cannot tell, because a library
# may be defined in a folder other than the one whose order it keeps.
function(zav_check_layer_order folder)
  set(order ${ARGN})
  list(LENGTH order count)
  math(EXPR last "${count} - 1")
  set(wrong)
  foreach(index RANGE ${last})
    list(GET order ${index} layer)
    if(index EQUAL last)
      break()
    endif()
    math(EXPR next "${index} + 1")
    list(SUBLIST order ${next} -1 later)
    string(REPLACE ";" "|" later "${later}")
    file(GLOB_RECURSE files ${folder}/${layer}/*.cpp ${folder}/${layer}/*.h)
    foreach(file IN LISTS files)
      file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"(${later})/")
      if(includes)
        list(APPEND wrong "${file}: ${includes}")
      endif()
    endforeach()
  endforeach()
  if(wrong)
    string(REPLACE ";" "\n  " wrong "${wrong}")
    string(REPLACE ";" " " order "${order}")
    message(FATAL_ERROR "Includes up the layer order (${order}):\n  ${wrong}")
  endif()
endfunction()

# A regular expression on test names ("Suite.Name"); when set, the test
# programs are built only from the sources that define a test whose suite or
# test name matches, plus the helper sources that define none. The
# ThreadSanitizer stage of scripts/test.sh runs only the concurrency tests, so
# it need not compile the rest.
set(ZAV_TEST_FILTER "" CACHE STRING
  "Build only the test sources holding tests whose names match this regular expression")

# Sets OUT to the SOURCES that ZAV_TEST_FILTER keeps; to all of them when the
# filter is empty or keeps no source with tests (then the program is not one
# the filtered build is for, and stays whole).
function(zav_filter_test_sources out)
  set(sources ${ARGN})
  if(ZAV_TEST_FILTER STREQUAL "")
    set(${out} ${sources} PARENT_SCOPE)
    return()
  endif()
  set(ws "[ \t\r\n]*")
  set(id "[A-Za-z0-9_]+")
  set(kept)
  set(keptTests FALSE)
  foreach(source IN LISTS sources)
    file(READ ${source} text)
    string(REGEX MATCHALL
      "(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P|INSTANTIATE_TEST_SUITE_P)\\(${ws}${id}${ws},${ws}${id}"
      tests "${text}")
    if(NOT tests)
      list(APPEND kept ${source})
      continue()
    endif()
    foreach(test IN LISTS tests)
      string(REGEX REPLACE "^[A-Z_]+\\(${ws}(${id})${ws},${ws}(${id})$" "\\1.\\2" test "${test}")
      if(test MATCHES "${ZAV_TEST_FILTER}")
        list(APPEND kept ${source})
        set(keptTests TRUE)
        break()
      endif()
    endforeach()
  endforeach()
  if(NOT keptTests)
    set(kept ${sources})
  endif()
  set(${out} ${kept} PARENT_SCOPE)
endfunction()

option(ZAV_CTEST_PER_TEST
  "Register every test with CTest on its own rather than one entry per test suite" OFF)
set(ZAV_DISCOVER_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/ZavDiscoverSuites.cmake)

# zav_add_test_suite(NAME LIBS...)
# One GoogleTest program from the test sources of the calling folder (a test
# folder mirrors one subsystem folder and builds one program), registered
# with CTest one entry per test suite ("program:Suite", its tests run in one
# process), or test by test ("Suite.Test") with ZAV_CTEST_PER_TEST, which
# lets ctest -R pick single tests by name.
function(zav_add_test_suite name)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  zav_filter_test_sources(sources ${sources})
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARGN} zav_test_support GTest::gtest GTest::gtest_main zav_warnings)
  zav_precompile_headers(${name})
  if(ZAV_CTEST_PER_TEST)
    gtest_discover_tests(${name}
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 300)
    return()
  endif()
  # A suite runs many tests in one go: its time limit is that of several.
  set(suites ${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake)
  # A folder that sets CMAKE_CROSSCOMPILING_EMULATOR (the tests that open
  # windows: scripts/with-xvfb.sh) has every entry run through it.
  get_target_property(launcher ${name} CROSSCOMPILING_EMULATOR)
  if(NOT launcher)
    set(launcher "")
  endif()
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${name}> -DNAME=${name} -DLAUNCHER=${launcher}
      -DWORKING_DIRECTORY=${CMAKE_CURRENT_BINARY_DIR} -DTIMEOUT=2400 -DOUT=${suites}
      -P ${ZAV_DISCOVER_SUITES_SCRIPT}
    BYPRODUCTS ${suites}
    VERBATIM)
  # Until the program is built, CTest shows it as one test that is not built.
  set(include ${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake)
  file(WRITE ${include}
    "if(EXISTS \"${suites}\")\n"
    "  include(\"${suites}\")\n"
    "else()\n"
    "  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include})
endfunction()
