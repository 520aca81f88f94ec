/*
 * Finds the two point-parameter entry points and keeps them in a function-local static, so the
 * version test and the lookups run once per process. The first call decides for good: made without
 * a current context, it would leave both pointers null for every later caller.
 */
#include "views/GLPointParameters.h"

#include <GL/glx.h>

#include <cstdio>
#include <cstring>

namespace zavclient {

namespace {

// Whether the current context's GL is at least 1.4 or names the extension.
bool HasPointParameters() {
    // A string starting "1.4" or "2.1" passes here; "1.3" goes on to the extension test.
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    int major = 0, minor = 0;
    if (version != nullptr && std::sscanf(version, "%d.%d", &major, &minor) == 2 &&
        (major > 1 || (major == 1 && minor >= 4)))
        return true;
    const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    return extensions != nullptr && std::strstr(extensions, "GL_ARB_point_parameters") != nullptr;
}

template <typename Function>
Function Lookup(const char* name) {
    return reinterpret_cast<Function>(glXGetProcAddressARB(reinterpret_cast<const GLubyte*>(name)));
}

}  // namespace

const GLPointParameters& LoadGLPointParameters() {
    static const GLPointParameters loaded = [] {
        GLPointParameters functions;
        // This test must precede the lookup, because glXGetProcAddressARB may return a non-null
        // pointer for a function the GL does not support.
        if (!HasPointParameters()) return functions;
        functions.scalar = Lookup<PFNGLPOINTPARAMETERFPROC>("glPointParameterf");
        functions.vector = Lookup<PFNGLPOINTPARAMETERFVPROC>("glPointParameterfv");
        // An older GL with only the extension names them with its suffix.
        if (!functions.Available()) {
            functions.scalar = Lookup<PFNGLPOINTPARAMETERFPROC>("glPointParameterfARB");
            functions.vector = Lookup<PFNGLPOINTPARAMETERFVPROC>("glPointParameterfvARB");
        }
        return functions;
    }();
    return loaded;
}

}  // namespace zavclient
