# The linker. LLVM's lld links the sanitizer builds' test programs in about a
# third of the CPU time of the default GNU ld, and the test command links a
# few dozen large programs; it is taken when the compiler can use it
# (scripts/install-deps.sh installs it).
include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_LINK_OPTIONS -fuse-ld=lld)
check_cxx_source_compiles("int main() { return 0; }" ZAV_LLD_WORKS)
unset(CMAKE_REQUIRED_LINK_OPTIONS)
option(ZAV_USE_LLD "Link with LLVM's lld" ${ZAV_LLD_WORKS})
if(ZAV_USE_LLD)
  if(NOT ZAV_LLD_WORKS)
    message(FATAL_ERROR "ZAV_USE_LLD is on, but the compiler cannot link with -fuse-ld=lld")
  endif()
  add_link_options(-fuse-ld=lld)
endif()
