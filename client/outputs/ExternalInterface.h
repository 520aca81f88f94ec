#pragma once
// The client's data-output listener: hands every frame of the pool to the
// System V block, the VRPN server, the DTrack output and the track log, in
// that order, and keeps the block's connected word in step with the units.
//
// A pose is presented as current only while its frame is recent: the
// block's slots of a frame that arrived more than kStalePoseSeconds ago lose
// their valid mark, whatever the units, their commands, the pool thread or
// the main thread are doing. The fan-out's own watch thread looks every
// kStaleCheckPeriod (its looks also tell FrameAge that the process runs).
// VRPN, DTrack and the track log write only when a frame arrives, so they
// never carry an old pose as new; and a frame that the client took longer
// than that bound ago (the process stopped between taking it and sending
// it), or whose stamp lags its unit's previous frame by more than that bound
// (held up on its way, in the server or the pool), goes out to none of the
// block, VRPN and DTrack (FrameAge.h), each judging right before it writes.
//
// The watch also writes the block's writer clock every look, which tells
// readers that the client runs: a client that cannot (stopped, traced) is
// not taken for a running one, and its old poses not for current ones, once
// the clock is older than the readers' limit (OutputBlockLayout.h).
//
// The same watch sets the block's readers' lock free when the reader that
// took it has ended without giving it back (killed inside it, having locked
// without SEM_UNDO): a reader that does not recover such a lock itself would
// otherwise wait for it as long as the client runs.
//
// Threads: OnTrackerData runs on the pool thread only (it reuses one scaled
// copy of the frame). The unit events may come from the pool thread and from
// the thread that connected or disconnected a unit; m_lock serialises them.
// The watch thread clears stale slots and frees the readers' lock of an
// ended reader (outside every lock of the fan-out). Each output takes its own
// lock; the fan-out holds none of its own while it calls VRPN, DTrack and the
// log.
// Lock order: m_lock, then m_blockMutex; under either only the unit-count
// source runs besides (the pool's GetNumUnits reads an atomic and takes no
// lock) and, under m_blockMutex, the block's writes. The loss of the last
// unit and a frame's write to the block both run under m_blockMutex, the
// frame checking there whether the loss came first.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "outputs/FrameAge.h"
#include "outputs/FrameTimeline.h"
#include "pool/IDoroClientListener.h"
#include "protocol/TrackerData.h"

class ExternalInterface final : public IDoroClientListener {
public:
    // How many units the tracker interface holds now.
    using UnitCountSource = std::function<unsigned int()>;
    using FrameSink = std::function<void(const TrackerData&)>;
    // A live output also gets when the frame was taken (FrameAge), and
    // sends nothing once that is longer ago than the bound.
    using LiveFrameSink = std::function<void(const TrackerData&, FrameAge::Clock::time_point)>;
    // The outputs after the block: VRPN and DTrack get the frame as received
    // (metres), the track log the copy in the output unit. The log keeps
    // every frame with its own stamp, a late one too.
    struct FrameSinks {
        LiveFrameSink vrpn;
        LiveFrameSink dtrack;
        FrameSink trackLog;
    };

    // A pose whose frame arrived longer ago than this is no longer current:
    // the unit's silence bound at frame rates of 10 Hz and above (three
    // missed status polls), after which a silent server counts as lost.
    static constexpr double kStalePoseSeconds = 3.0;
    static constexpr std::chrono::milliseconds kStaleCheckPeriod{100};

    // The product's listener: the real outputs, the units of GetZAVInterface
    // (asked only when a unit is lost and for frames after the last unit
    // was lost, so the pool may come later).
    ExternalInterface();
    ExternalInterface(UnitCountSource unitsLeft, FrameSinks sinks);
    // Ends the watch thread.
    ~ExternalInterface();

    ExternalInterface(const ExternalInterface&) = delete;
    ExternalInterface& operator=(const ExternalInterface&) = delete;

    // Every output gets the frame's time stamp as the unit's timeline
    // publishes it (FrameTimeline): it never runs backwards, also when the
    // unit's server restarted.
    void OnTrackerData(std::uint32_t unitId, const TrackerData& frame) override;
    // Call after a unit has joined the pool: the connected word becomes 1.
    void OnUnitConnected(std::uint32_t unitId) override;
    // The pool removes a lost unit before it reports it, so the connected
    // word becomes 0 exactly when the last unit has gone; the block's slots
    // lose their valid mark before it, as no unit delivers any more. A frame
    // that reaches the block after that while the pool holds no unit is one
    // of the lost unit (handed on still when a listener before this one let
    // it go) and leaves the block as it is.
    void OnUnitDisconnected(std::uint32_t unitId, const std::string& name,
                            const std::string& address) override;

    // Units reported connected and not yet reported lost.
    int UnitCount() const;

    static FrameSinks ProductSinks();

private:
    using Clock = std::chrono::steady_clock;

    void WriteToBlock(const TrackerData& frame, Clock::time_point takenAt);
    // The units the pool holds now (the source's count, or those reported).
    unsigned int UnitsLeft() const;
    // Clears every target and marker slot; m_blockMutex held.
    static void ClearBlockSlots();
    // The watch thread's body, and its looks.
    void WatchBlock();
    void ClearStalePoses();

    const UnitCountSource m_unitsLeft;
    const FrameSinks m_sinks;
    // Serialises the unit events. m_unitCount changes under it, and is
    // read under m_blockMutex too.
    mutable std::mutex m_lock;
    std::atomic<int> m_unitCount{0};
    // Pool thread only: the copies with the published time stamp and in
    // the output unit, and the units' timelines.
    TrackerData m_retimed;
    TrackerData m_scaled;
    FrameTimeline m_timeline;
    // Taken on the pool thread, its looks on the watch thread.
    FrameAge m_frameAge;

    // Guards the block's slots against a clear between the writes of one
    // frame, when the last frame was written (m_lastBlockFrame, valid
    // while m_blockHoldsPoses), and whether the last unit was reported lost
    // with no frame of a unit in the pool since (m_lastUnitLost).
    std::mutex m_blockMutex;
    Clock::time_point m_lastBlockFrame;
    bool m_blockHoldsPoses = false;
    bool m_lastUnitLost = false;

    // The watch thread ends when m_stopWatch is set (under m_watchMutex, a
    // leaf).
    std::mutex m_watchMutex;
    std::condition_variable m_watchWake;
    bool m_stopWatch = false;
    std::thread m_watch;
};
