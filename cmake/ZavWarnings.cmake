# Common warning flags for every target of the project.
add_library(zav_warnings INTERFACE)
target_compile_options(zav_warnings INTERFACE
  $<$<CXX_COMPILER_ID:GNU,Clang>:-Wall -Wextra -Wno-unused-parameter>)
