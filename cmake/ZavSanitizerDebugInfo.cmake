# Debug information of the sanitizer builds (ZAV_SANITIZE, ZAV_TSAN). Their
# reports need only function names, files and lines, which line tables (-g1)
# give; full debug information (types and variables, for a debugger) takes
# about a third of a test source's compile time in these builds and makes
# their programs slower to link. ZAV_SANITIZER_FULL_DEBUG_INFO brings it back
# for a debugging session.
option(ZAV_SANITIZER_FULL_DEBUG_INFO "Full debug information in the sanitizer builds" OFF)
if((ZAV_SANITIZE OR ZAV_TSAN) AND NOT ZAV_SANITIZER_FULL_DEBUG_INFO)
  # After the build type's own -g on the command line, so this level holds.
  add_compile_options($<$<OR:$<CONFIG:Debug>,$<CONFIG:RelWithDebInfo>>:-g1>)
endif()
