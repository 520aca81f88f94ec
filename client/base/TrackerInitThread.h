#pragma once
// The worker thread that starts the data flow of every connected unit
// (ZAVInterface::Start can take seconds while the units synchronise).
//
// It does not touch the unit selection: the selection is main-thread state
// that the idle tick reads while this thread runs, so the caller selects the
// first unit itself once the thread has ended.

#include "foundation/Thread.h"

class TrackerInitThread : public KOA::Thread {
public:
    // Starts the units through GetZAVInterface.
    void Run() override;
};
