# Finds the Debian packages the tracking core builds against
# (scripts/install-deps.sh installs them).
find_package(Threads REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS
  serialization thread system filesystem date_time program_options)
find_package(Poco REQUIRED COMPONENTS Foundation Net JSON Util XML)
find_package(Eigen3 3.3 REQUIRED NO_MODULE)
# Ceres Solver: the sparse bundle adjustment of the client's multi-unit
# registration.
find_package(Ceres REQUIRED)

# NEWMAT, TinyXML, NLopt and FreeImage ship plain libraries without CMake
# package files.
find_path(NEWMAT_INCLUDE_DIR newmat.h PATH_SUFFIXES newmat REQUIRED)
find_library(NEWMAT_LIBRARY newmat REQUIRED)
add_library(zav_newmat INTERFACE)
target_include_directories(zav_newmat SYSTEM INTERFACE ${NEWMAT_INCLUDE_DIR})
target_link_libraries(zav_newmat INTERFACE ${NEWMAT_LIBRARY})

find_path(TINYXML_INCLUDE_DIR tinyxml.h REQUIRED)
find_library(TINYXML_LIBRARY tinyxml REQUIRED)
add_library(zav_tinyxml INTERFACE)
target_include_directories(zav_tinyxml SYSTEM INTERFACE ${TINYXML_INCLUDE_DIR})
# Debian builds libtinyxml with STL strings.
target_compile_definitions(zav_tinyxml INTERFACE TIXML_USE_STL)
target_link_libraries(zav_tinyxml INTERFACE ${TINYXML_LIBRARY})

find_path(NLOPT_INCLUDE_DIR nlopt.hpp REQUIRED)
find_library(NLOPT_LIBRARY nlopt REQUIRED)
add_library(zav_nlopt INTERFACE)
target_include_directories(zav_nlopt SYSTEM INTERFACE ${NLOPT_INCLUDE_DIR})
target_link_libraries(zav_nlopt INTERFACE ${NLOPT_LIBRARY})

find_path(FREEIMAGE_INCLUDE_DIR FreeImage.h REQUIRED)
find_library(FREEIMAGE_LIBRARY freeimage REQUIRED)
add_library(zav_freeimage INTERFACE)
target_include_directories(zav_freeimage SYSTEM INTERFACE ${FREEIMAGE_INCLUDE_DIR})
target_link_libraries(zav_freeimage INTERFACE ${FREEIMAGE_LIBRARY})

# The benchmarks reuse a few of the tests' header-only helpers.
if(ZAV_BUILD_TESTS OR ZAV_BUILD_BENCH)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(ZAV_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

# The desktop client: FLTK 1.3 with its OpenGL and image libraries, OpenGL
# and GLU. Debian's FLTK package files name libraries by a build variable that
# is not set outside its own build, so the libraries are looked up directly.
find_package(OpenGL REQUIRED COMPONENTS OpenGL GLX)
find_package(X11 REQUIRED)
find_path(FLTK_INCLUDE_DIR FL/Fl.H REQUIRED)
find_library(FLTK_LIBRARY fltk REQUIRED)
find_library(FLTK_GL_LIBRARY fltk_gl REQUIRED)
find_library(FLTK_IMAGES_LIBRARY fltk_images REQUIRED)
find_library(GLU_LIBRARY GLU REQUIRED)
add_library(zav_fltk INTERFACE)
target_include_directories(zav_fltk SYSTEM INTERFACE ${FLTK_INCLUDE_DIR})
target_link_libraries(zav_fltk INTERFACE
  ${FLTK_IMAGES_LIBRARY} ${FLTK_GL_LIBRARY} ${FLTK_LIBRARY} ${GLU_LIBRARY}
  OpenGL::GL OpenGL::GLX ${X11_LIBRARIES})
# The sanitizer build's programs that draw with OpenGL check leaks with the
# settings the GL driver's thread-local storage needs (see the source).
if(ZAV_SANITIZE)
  add_library(zav_gl_leak_check OBJECT ${PROJECT_SOURCE_DIR}/cmake/GlLeakCheckOptions.c)
  target_link_libraries(zav_fltk INTERFACE $<TARGET_OBJECTS:zav_gl_leak_check>)
endif()
