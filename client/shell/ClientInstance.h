#pragma once
// The start of the client as the one instance of its user: the instance lock
// first, then the System V output block that only the lock's holder may
// prepare. Main thread only.

enum class InstanceStart {
    kRun,          // this process holds the lock and the prepared block
    kHandedOver,   // another instance runs and was asked to show its window
    kRefused,      // the lock or the block cannot be had (an "Error" box said why)
    kHeldByOther,  // a program that is no running client holds the lock, or a
                   // client that quits for longer than a quit takes (a box
                   // and a line on standard error name it)
};

// Takes the instance lock of the output block's key and prepares the block
// (connected word 0, instance word 0). A lock held by a client that is
// quitting is taken once that client lets it go (waiting as long as its quit
// may take, with a line on standard error). Only kRun lets this process run.
InstanceStart TakeInstanceAndBlock();

// The exit code of a start that ended at the instance step: 1 when a
// program that is no client holds the lock, else 0.
int InstanceExitCode(InstanceStart start);
