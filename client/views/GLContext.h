#pragma once
// Which GL context is current on the calling thread. The client's views each
// draw in a context of their own; a display list or texture id means
// something only in the context that made it (or one sharing its objects),
// so objects are kept and freed with the context they were made in.

namespace zavclient {

// The current context's handle, null when none is current. A handle names a
// context only while it lives: its memory may be reused by a later one.
const void* CurrentGLContext();

}  // namespace zavclient
