#pragma once
// The GL point-parameter functions (core from OpenGL 1.4, else the
// GL_ARB_point_parameters extension), looked up through GLX.

#include <GL/gl.h>
#include <GL/glext.h>

namespace zavclient {

struct GLPointParameters {
    PFNGLPOINTPARAMETERFPROC scalar = nullptr;
    PFNGLPOINTPARAMETERFVPROC vector = nullptr;
    bool Available() const { return scalar != nullptr && vector != nullptr; }
};

// The functions, looked up once in the first context that asks (a pointer
// from glXGetProcAddress serves every context of the process); both null
// where the GL offers neither version 1.4 nor the extension. Call with a
// current GL context, on the main (drawing) thread.
const GLPointParameters& LoadGLPointParameters();

}  // namespace zavclient
