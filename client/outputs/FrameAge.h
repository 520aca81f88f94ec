#pragma once
// How long the live outputs (the System V block, VRPN, DTrack) may present a
// frame's poses as current, counted from when the client took the frame.
//
// The pool thread takes a frame from its server's stream, works on it
// (decoding, merging, the views) and hands it to the outputs one after
// another. When the process stops meanwhile (SIGSTOP, a debugger, a machine
// that starves it), the frame goes out once it goes on, however long that
// took, and its poses are as old as the pause. So the fan-out gives every
// frame the time it was taken, and each live output sends it only while
// that time is at most kCurrentFor ago, judged right before it sends.
//
// The fan-out sees a frame only after the pool's work on it. The pool takes
// a unit's next frame only once the fan-out is done with its previous one,
// so a frame that reaches it more than kCurrentFor after that, with a pause
// of the process in between, may have been taken before the pause, at any
// moment since: it counts as taken when the previous one was done. A pause
// of the process shows as a gap of more than kLookGap between two looks of
// the fan-out's watch thread (which looks every 0.1 s), or as a look that
// is that old now (the pool thread may go on before the watch does). A unit
// that was silent while the process ran (a server stopped or busy) loses no
// frame for its silence alone.
//
// A frame may also be held up before the fan-out while the process runs: a
// server that stalled between taking a frame from its cameras and sending
// it, a pool thread that waited. Its stamp then tells it: a frame whose
// stamp moved on from the unit's previous frame by less than the time that
// passed between their arrivals counts as taken no later than the previous
// one's arrival plus that step. Only the step from the frame right before
// counts, so a server whose clock was set back (its cameras stopped and
// started again, the stamps going on from the last frame) loses at most the
// first frame after a silence longer than the bound; a stamp that steps back
// (a restart) or is no number says nothing. The stamps are those the
// fan-out publishes (FrameTimeline), which go on across a server's restart.
//
// Threads: Taken and Done on the pool thread only; Look on the watch
// thread; Current on any. The looks are atomics.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>

class FrameAge {
public:
    using Clock = std::chrono::steady_clock;

    // The unit's silence bound at frame rates of 10 Hz and above (three
    // missed status polls), after which the block's slots lose their valid
    // mark too.
    static constexpr std::chrono::milliseconds kCurrentFor{3000};
    // Looks further apart than this: the process did not run in between.
    static constexpr std::chrono::milliseconds kLookGap{1000};

    explicit FrameAge(Clock::time_point start = Clock::now());

    // Whether a frame taken at `takenAt` is still current at `now`.
    static bool Current(Clock::time_point takenAt, Clock::time_point now = Clock::now());

    // The watch's look at `now`: the process runs.
    void Look(Clock::time_point now = Clock::now());

    // When the frame of `unitId` stamped `stamp` (seconds) that reaches the
    // fan-out at `now` counts as taken: `now`, or when the fan-out was done
    // with the unit's previous frame, if that is more than kCurrentFor ago
    // and the process paused since; and no later than the previous frame's
    // arrival plus the step of the stamps.
    Clock::time_point Taken(std::uint32_t unitId, double stamp,
                            Clock::time_point now = Clock::now());
    // The fan-out is done with the unit's frame at `now`.
    void Done(std::uint32_t unitId, Clock::time_point now = Clock::now());

private:
    // Whether the process paused after `since` (as of `now`).
    bool PausedSince(Clock::time_point since, Clock::time_point now) const;

    // When the fan-out was done with the unit's latest frame, and when that
    // frame arrived with which stamp.
    struct UnitFrames {
        Clock::time_point done;
        Clock::time_point arrival;
        double stamp = 0.0;
    };
    // When a frame stamped `stamp` that reached the fan-out at `now` counts
    // as taken by its stamp: the unit's previous arrival plus the stamps'
    // step, when that is earlier than `now`.
    static Clock::time_point TakenByStamp(const UnitFrames& previous, double stamp,
                                          Clock::time_point now);

    std::map<std::uint32_t, UnitFrames> m_units;
    // Clock counts: the latest look, and the first look after the latest
    // gap (the minimum while there was none).
    std::atomic<Clock::rep> m_lastLook;
    std::atomic<Clock::rep> m_lastGapEnd{Clock::time_point::min().time_since_epoch().count()};
};
