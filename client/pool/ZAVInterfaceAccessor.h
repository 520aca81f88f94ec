#pragma once
// The process-wide client tracker interface.

#include "pool/ZAVInterface.h"

// The client's one tracker pool: made by the first call, the same object for
// every later call until DestroyZAVInterface. Safe to call from several
// threads at once. After DestroyZAVInterface it returns null: nothing may use
// the tracker interface once the client has shut it down.
ZAVInterface* GetZAVInterface();

// Deletes the pool that GetZAVInterface made (through its virtual
// destructor, which stops and disconnects every unit). An interface put in
// place by SetZAVInterfaceForTesting is only taken away, not deleted. Called
// once by the client's shut-down; a second call does nothing.
void DestroyZAVInterface();

// Test seam: makes GetZAVInterface return `iface` (not owned) until the next
// call; null takes it away again, after which the first GetZAVInterface makes
// a pool as at start. A pool made earlier is deleted. The product never calls
// it.
void SetZAVInterfaceForTesting(ZAVInterface* iface);
