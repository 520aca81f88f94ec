# AddressSanitizer and UndefinedBehaviorSanitizer for the whole build, so that
# a memory fault or undefined behaviour anywhere fails the test suite.
if(ZAV_SANITIZE)
  set(ZAV_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${ZAV_SANITIZER_FLAGS})
  add_link_options(${ZAV_SANITIZER_FLAGS})
endif()
