#pragma once
// zav-client's start-up, run loop and shut-down: main's whole body.

// Builds the process in its fixed order, runs the FLTK loop on the calling
// (main) thread until the running flag drops, and takes the process down in
// reverse. Returns 0, or 1 when a program that is no running client holds
// the instance lock.
int RunClient(int argc, char** argv);
