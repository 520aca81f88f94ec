#pragma once
// How long a tracking server has been silent, counted in time the client ran.
//
// The client takes a server for lost once it heard nothing from it (no
// frame, no reply, no command taken) for a bound. Counted on the wall clock,
// a pause of the client itself (SIGSTOP, a debugger, a machine that starves
// it) would count as its server's silence, and on going on the client would
// declare lost a server that ran the whole time. So the silence grows only
// between two looks close together: every wait that judges the silence looks
// often (the status thread every 10 ms between its polls, a command's wait
// every 20 ms, the handshake's likewise), and a step longer than kPauseStep
// between two looks is time the client did not run, which adds nothing. A
// client that runs but is starved (a loaded machine) looks late, often
// close to a second apart: those steps count, so that its server's loss is
// still declared at the silence bound, not at a multiple of it.
//
// A stream message that waits to be read is the server's voice that the
// client has not read yet (after a pause the thread that judges may run
// before the one that reads): while one waits, the silence stands still for
// up to kReadGrace of running time, so that a reader that is there reads it
// first, and a message nobody reads keeps nobody waiting for good.
//
// Threads: any. A leaf mutex guards the state: it may be taken under any of
// the connection's locks, and nothing is taken under it.

#include <chrono>
#include <mutex>

class SilenceClock {
public:
    using Clock = std::chrono::steady_clock;

    // Two looks further apart than this: the client did not run between them.
    static constexpr std::chrono::milliseconds kPauseStep{2000};
    // How long a waiting stream message holds the silence still.
    static constexpr std::chrono::milliseconds kReadGrace{500};

    explicit SilenceClock(Clock::time_point now = Clock::now());

    // The server was heard from at `now`: its silence starts again.
    void Heard(Clock::time_point now = Clock::now());
    // A look at `now`: the silence in seconds of running time since the
    // server was last heard. `messageWaits`: a stream message waits to be
    // read.
    double Look(bool messageWaits, Clock::time_point now = Clock::now());

private:
    std::mutex m_mutex;
    Clock::time_point m_lastLook;
    Clock::duration m_silence{0};
    // Running time a waiting message has held the silence still.
    Clock::duration m_held{0};
};
