# ThreadSanitizer for the whole build: the test command builds the programs
# that hold the concurrency tests a second time with it and runs those tests.
option(ZAV_TSAN "Build with ThreadSanitizer" OFF)
if(ZAV_TSAN)
  if(ZAV_SANITIZE)
    message(FATAL_ERROR "ZAV_TSAN and ZAV_SANITIZE cannot be combined")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
