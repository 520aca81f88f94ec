#pragma once
// What the kernel says of another process's run state.
//
// Threads: any; reads only /proc.

#include <sys/types.h>

// Whether process `pid` is stopped, as the state in /proc/<pid>/stat says:
// "T" stopped by a signal (Ctrl-Z, SIGSTOP), "t" held by a debugger. Such a
// process takes and answers nothing, and a signal that would end it waits
// until it goes on. False for a process that runs, or that cannot be looked
// at (ended, another pid namespace).
bool ProcessStopped(pid_t pid);
