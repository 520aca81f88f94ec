#pragma once
// The process-wide client tracker interface.

#include "pool/ZAVInterface.h"

// The client's one tracker pool: made by the first call, the same object for
// every later call. Safe to call from several threads at once. The pool lives
// until the process ends.
ZAVInterface* GetZAVInterface();
