# Precompiled headers. Most of a source file's compile time goes into parsing
# the same external headers (the standard library, GoogleTest, Boost, Eigen,
# Poco) again and again; with ZAV_PCH each library and test program parses
# them once into a precompiled header that its sources then load.
#
# Only headers from outside the project go in: a project header would reach
# every source of a target whether it includes it or not, which would hide a
# missing include and defeat the stage folders' check (cmake/ZavLibrary.cmake).
# A target gets the external headers of the packages whose usage requirements
# it compiles with, and its precompiled header is built with the target's own
# flags and definitions. No source of the project defines, before its
# includes, a macro that any of these headers reads.
#
# The gain is for cold builds such as CI's. Under ccache, a source compiled
# with a precompiled header hits the cache only in the build folder that made
# that header (the header's path is part of what ccache hashes), while
# without one it hits across every build folder below ccache's base folder;
# builds with ccache as the launcher therefore go without by default, which
# also keeps a missing include visible there.
set(zav_pch_default ON)
if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
  set(zav_pch_default OFF)
endif()
option(ZAV_PCH "Precompile the external headers of the libraries and test programs"
  ${zav_pch_default})

# With ccache as the compiler launcher, a source compiled with a precompiled
# header is cached only when ccache may trust the header's macro definitions
# and time stamps (pch_defines, time_macros), and Clang must leave the build
# time out of the header so that an unchanged one hashes the same. Otherwise
# ccache runs the compiler every time. The sloppiness set in the environment
# at configure time is kept, with these two added.
if(ZAV_PCH)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_compile_options("SHELL:-Xclang -fno-pch-timestamp")
  endif()
  if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache" AND NOT CMAKE_CXX_COMPILER_LAUNCHER MATCHES "SLOPPINESS")
    set(sloppiness $ENV{CCACHE_SLOPPINESS})
    string(REPLACE "," ";" sloppiness "${sloppiness}")
    list(APPEND sloppiness pch_defines time_macros)
    list(REMOVE_DUPLICATES sloppiness)
    string(REPLACE ";" "," sloppiness "${sloppiness}")
    set(CMAKE_CXX_COMPILER_LAUNCHER
      ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=${sloppiness} ${CMAKE_CXX_COMPILER_LAUNCHER})
  endif()
endif()

# A target with fewer sources than this compiles faster without one.
set(ZAV_PCH_MIN_SOURCES 3)

set(ZAV_PCH_STD
  <algorithm> <array> <atomic> <chrono> <cmath> <condition_variable> <cstdint> <cstdio>
  <cstdlib> <cstring> <deque> <exception> <filesystem> <fstream> <functional> <iomanip>
  <iostream> <limits> <list> <map> <memory> <mutex> <optional> <random> <set> <sstream>
  <stdexcept> <string> <thread> <tuple> <type_traits> <unordered_map> <utility> <vector>)

# Per package (the imported target whose usage requirements bring it): the
# headers most sources of its users parse, directly or through the project's
# headers.
set(ZAV_PCH_GTest::gtest <gtest/gtest.h>)
set(ZAV_PCH_Boost::thread
  <boost/thread/exceptions.hpp> <boost/thread/lock_guard.hpp> <boost/thread/locks.hpp>
  <boost/thread/mutex.hpp> <boost/thread/shared_mutex.hpp> <boost/thread/thread.hpp>)
set(ZAV_PCH_Boost::filesystem <boost/filesystem/path.hpp> <boost/filesystem/operations.hpp>)
# The archives' common parts only: no concrete archive is registered with
# Boost's class export, so no header here changes what a source's own
# includes instantiate.
set(ZAV_PCH_Boost::serialization
  <boost/archive/archive_exception.hpp> <boost/archive/basic_archive.hpp>
  <boost/archive/basic_binary_iarchive.hpp> <boost/archive/basic_binary_iprimitive.hpp>
  <boost/archive/basic_binary_oarchive.hpp> <boost/archive/basic_binary_oprimitive.hpp>
  <boost/endian/conversion.hpp> <boost/serialization/collection_size_type.hpp>
  <boost/serialization/item_version_type.hpp> <boost/serialization/level.hpp>
  <boost/serialization/serialization.hpp> <boost/serialization/tracking.hpp>)
set(ZAV_PCH_Eigen3::Eigen <Eigen/Core> <Eigen/Geometry>)
set(ZAV_PCH_Poco::Foundation
  <Poco/AutoPtr.h> <Poco/Exception.h> <Poco/Logger.h> <Poco/Path.h> <Poco/SharedPtr.h>
  <Poco/String.h>)
set(ZAV_PCH_Poco::JSON
  <Poco/Dynamic/Var.h> <Poco/JSON/Array.h> <Poco/JSON/Object.h> <Poco/JSON/Parser.h>)
set(ZAV_PCH_Poco::Net
  <Poco/Net/HTTPRequest.h> <Poco/Net/HTTPServerRequest.h> <Poco/Net/HTTPServerResponse.h>
  <Poco/Net/NetException.h> <Poco/Net/ServerSocket.h> <Poco/Net/SocketAddress.h>
  <Poco/Net/StreamSocket.h>)

# Sets OUT to the targets whose usage requirements TARGET compiles with: those
# it links, and what they pass on to their own users, transitively (a
# dependency a library links for itself alone, $<LINK_ONLY:...>, is left out).
function(zav_pch_usage_targets target out)
  get_target_property(queue ${target} LINK_LIBRARIES)
  if(NOT queue)
    set(queue)
  endif()
  set(seen)
  list(LENGTH queue left)
  while(left GREATER 0)
    list(POP_FRONT queue lib)
    list(LENGTH queue left)
    if(NOT TARGET "${lib}" OR lib IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${lib})
    get_target_property(passed ${lib} INTERFACE_LINK_LIBRARIES)
    if(NOT passed)
      continue()
    endif()
    foreach(dep IN LISTS passed)
      if(NOT dep MATCHES "^\\$<LINK_ONLY:")
        list(APPEND queue ${dep})
      endif()
    endforeach()
    list(LENGTH queue left)
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# zav_precompile_headers(TARGET)
# Gives TARGET a precompiled header of the standard library and of the
# external headers its usage requirements make reachable. Call it once the
# target's dependencies are set.
function(zav_precompile_headers target)
  if(NOT ZAV_PCH)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  list(LENGTH sources count)
  if(count LESS ZAV_PCH_MIN_SOURCES)
    return()
  endif()
  zav_pch_usage_targets(${target} used)
  set(headers ${ZAV_PCH_STD})
  foreach(package IN LISTS used)
    if(DEFINED ZAV_PCH_${package})
      list(APPEND headers ${ZAV_PCH_${package}})
    endif()
  endforeach()
  # The headers are C++ ones: a C source of the target (a test's plain C
  # reader) gets no precompiled header.
  # ($<ANGLE-R> writes the ">" that would otherwise end the expression.)
  list(TRANSFORM headers REPLACE "^<(.+)>$" "$<$<COMPILE_LANGUAGE:CXX>:<\\1$<ANGLE-R>>")
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()
