# Common warning flags for every target of the project. The build is kept
# warning-free with GCC and Clang; ZAV_WERROR turns every warning into an
# error, so that the test command (scripts/test.sh) keeps it that way.
add_library(zav_warnings INTERFACE)
target_compile_options(zav_warnings INTERFACE
  $<$<CXX_COMPILER_ID:GNU,Clang>:-Wall -Wextra -Wno-unused-parameter>
  $<$<AND:$<BOOL:${ZAV_WERROR}>,$<CXX_COMPILER_ID:GNU,Clang>>:-Werror>)
