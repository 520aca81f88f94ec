#pragma once
// FLTK's lock for the client's main thread and its wake-up pipe.
//
// Other threads (the pool's frame listeners, a view's auto-repeat, the track
// log) hand work to the main thread through Fl::awake, which writes into a
// pipe that FLTK made when its lock was first taken; the main thread's event
// wait reads one wake-up from that pipe in every pass that found it
// readable. A nested event loop run from an event callback of that same
// pass (a message box, a modal window, a file chooser, a progress window)
// reads the wake-up first; FLTK's own read of the outer pass would then
// block until another thread asks again, which after a lost unit is never.
// So the pipe's reading end is made non-blocking: that read finds the pipe
// empty and the pass ends.

namespace zavclient {

// Takes FLTK's lock (Fl::lock), makes its wake-up pipe's reading end
// non-blocking and makes FLTK's queue of wake-up calls (see the source).
// Call it on the main thread, before another thread runs and before
// anything else takes the lock: the pipe is found as the one the lock made.
// Only the first call does this; later ones return its answer. False when
// no such pipe was found (the lock was taken before); the lock is held
// either way.
bool LockFltkForThreads();

}  // namespace zavclient
