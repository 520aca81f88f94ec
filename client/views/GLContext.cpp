/*
 * Asks GLX for the calling thread's context, returned as an opaque handle.
 */
#include "views/GLContext.h"

#include <GL/glx.h>

namespace zavclient {

const void* CurrentGLContext() {
    return glXGetCurrentContext();
}

}  // namespace zavclient
