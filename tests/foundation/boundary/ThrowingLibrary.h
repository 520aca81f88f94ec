#pragma once
// A shared library that throws the core's exceptions, built with hidden
// symbols as the SDK is.

#define ZAV_BOUNDARY_API __attribute__((visibility("default")))

namespace boundary {

enum class Thrown { NotFound, ClassNotFound, IO, MessageOnly };

// Throws the chosen exception from inside the library.
ZAV_BOUNDARY_API void Throw(Thrown which);

}  // namespace boundary
