#pragma once
// Asks the scheduler for short time slices for the calling thread: a thread
// that runs briefly and often, and must run soon after it wakes (the pool
// thread takes each frame before the server replaces it, a millisecond after
// the next one is due). On a busy machine a thread that wakes waits for the
// running one to use up its slice unless its own is shorter. The request
// needs no privilege and changes neither the policy nor the nice value;
// where the kernel does not know it, nothing changes. True when accepted.
bool RequestShortTimeSlice();
