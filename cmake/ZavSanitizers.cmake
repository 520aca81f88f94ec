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

# In the sanitizer build with libFuzzer, every object carries libFuzzer's
# coverage instrumentation, so that the fuzz programs get feedback from the
# library code they drive and not only from their own sources. The programs
# without libFuzzer need no extra runtime for it: the sanitizer runtime that
# they link already defines the coverage callbacks (as no-ops). The
# instrumentation makes every program of the build slower (about three times
# in the Debug build); ZAV_FUZZ_COVERAGE=OFF leaves it out where only the
# test suites matter.
if(ZAV_SANITIZE AND ZAV_HAVE_LIBFUZZER)
  option(ZAV_FUZZ_COVERAGE "Instrument the whole sanitizer build for libFuzzer's coverage feedback" ON)
  if(ZAV_FUZZ_COVERAGE)
    add_compile_options(
      $<$<COMPILE_LANG_AND_ID:CXX,Clang,AppleClang>:-fsanitize=fuzzer-no-link>
      $<$<COMPILE_LANG_AND_ID:C,Clang,AppleClang>:-fsanitize=fuzzer-no-link>)
  endif()
endif()
