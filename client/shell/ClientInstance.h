#pragma once
// The start of the client as the one instance of its user: the instance lock
// first, then the System V output block that only the lock's holder may
// prepare. Main thread only.

// Takes the instance lock of the output block's key and prepares the block
// (connected word 1, instance word 0). True when this process may run.
// False when it must end: another instance runs (it was asked to show its
// window), or the lock or the block cannot be had (an "Error" box said why).
bool TakeInstanceAndBlock();
