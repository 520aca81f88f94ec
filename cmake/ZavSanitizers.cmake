# AddressSanitizer and UndefinedBehaviorSanitizer for the whole build, so that
# a memory fault or undefined behaviour anywhere fails the test suite.
if(ZAV_SANITIZE)
  set(ZAV_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${ZAV_SANITIZER_FLAGS})
  add_link_options(${ZAV_SANITIZER_FLAGS})
endif()

# ZAV_HAVE_LIBFUZZER: the C++ compiler can build libFuzzer programs (Clang).
# The fuzz targets under tests/ then also build as libFuzzer programs; GCC
# builds drive the same entry points from GoogleTest instead.
set(ZAV_HAVE_LIBFUZZER OFF)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_FLAGS -fsanitize=fuzzer)
  check_cxx_source_compiles([[
    #include <cstddef>
    #include <cstdint>
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }
  ]] ZAV_LIBFUZZER_LINKS)
  unset(CMAKE_REQUIRED_FLAGS)
  if(ZAV_LIBFUZZER_LINKS)
    set(ZAV_HAVE_LIBFUZZER ON)
  endif()
endif()

# In the sanitizer build with libFuzzer, the fuzz programs link instrumented
# twins of the libraries they drive (zav_link_fuzzed_libraries), so that
# libFuzzer gets coverage feedback from the library code and not only from
# the programs' own sources. The twins are compiled from the same sources
# with -fsanitize=fuzzer-no-link; every other program links the plain
# libraries and runs at full speed. ZAV_FUZZ_COVERAGE=OFF links the fuzz
# programs against the plain libraries too and saves building the twins.
if(ZAV_SANITIZE AND ZAV_HAVE_LIBFUZZER)
  option(ZAV_FUZZ_COVERAGE "Link the libFuzzer programs against coverage-instrumented copies of the libraries" ON)
endif()

# zav_link_fuzzed_libraries(TARGET LIBS...)
# Links a libFuzzer program against LIBS, or against their instrumented twins
# under ZAV_FUZZ_COVERAGE.
function(zav_link_fuzzed_libraries target)
  set(libs ${ARGN})
  if(ZAV_SANITIZE AND ZAV_HAVE_LIBFUZZER AND ZAV_FUZZ_COVERAGE)
    set(libs)
    foreach(lib IN LISTS ARGN)
      zav_fuzz_coverage_twin(${lib} twin)
      list(APPEND libs ${twin})
    endforeach()
  endif()
  target_link_libraries(${target} PRIVATE ${libs})
endfunction()

# zav_fuzz_coverage_twin(LIB OUT)
# Sets OUT to <LIB>_fuzzcov, made on first request: a copy of a library of
# zav_add_library built from the same sources with coverage instrumentation,
# with the same headers, and linking the twins of its own dependencies, so
# that a fuzz program never mixes in a plain copy of a library. Anything
# else (a system library, a header-only helper target) is its own twin.
function(zav_fuzz_coverage_twin lib out)
  set(${out} ${lib} PARENT_SCOPE)
  if(NOT TARGET ${lib})
    return()
  endif()
  get_property(from_zav_add_library TARGET ${lib} PROPERTY ZAV_PUBLIC SET)
  if(NOT from_zav_add_library)
    return()
  endif()
  set(twin ${lib}_fuzzcov)
  set(${out} ${twin} PARENT_SCOPE)
  if(TARGET ${twin})
    return()
  endif()

  foreach(scope PUBLIC PRIVATE)
    set(${scope}_twins)
    get_target_property(deps ${lib} ZAV_${scope})
    foreach(dep IN LISTS deps)
      zav_fuzz_coverage_twin(${dep} dep_twin)
      list(APPEND ${scope}_twins ${dep_twin})
    endforeach()
  endforeach()
  get_target_property(includes ${lib} INTERFACE_INCLUDE_DIRECTORIES)
  get_target_property(type ${lib} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    add_library(${twin} INTERFACE)
    target_include_directories(${twin} INTERFACE ${includes})
    target_link_libraries(${twin} INTERFACE ${PUBLIC_twins})
    return()
  endif()
  # SOURCES also holds what was added after zav_add_library: the
  # foundation's exception objects, which the twin shares uninstrumented.
  get_target_property(sources ${lib} SOURCES)
  add_library(${twin} STATIC ${sources})
  target_include_directories(${twin} PUBLIC ${includes})
  target_link_libraries(${twin} PUBLIC ${PUBLIC_twins} PRIVATE ${PRIVATE_twins} zav_warnings)
  target_compile_options(${twin} PRIVATE -fsanitize=fuzzer-no-link)
  set_target_properties(${twin} PROPERTIES
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  zav_precompile_headers(${twin})
endfunction()
