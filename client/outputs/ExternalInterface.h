#pragma once
// The client's data-output listener: hands every frame of the pool to the
// System V block, the VRPN server, the DTrack output and the track log, in
// that order, and keeps the block's connected word in step with the units.
//
// Threads: OnTrackerData runs on the pool thread only (it reuses one scaled
// copy of the frame). The unit events may come from the pool thread and from
// the thread that connected or disconnected a unit; m_lock serialises them.
// Each output takes its own lock; the fan-out holds none while it calls
// them.
// Lock order: m_lock is taken last; under it only the unit-count source runs
// (the pool's GetNumUnits reads an atomic and takes no lock).

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "outputs/FrameTimeline.h"
#include "pool/IDoroClientListener.h"
#include "protocol/TrackerData.h"

class ExternalInterface final : public IDoroClientListener {
public:
    // How many units the tracker interface holds now.
    using UnitCountSource = std::function<unsigned int()>;
    using FrameSink = std::function<void(const TrackerData&)>;
    // The outputs after the block: VRPN and DTrack get the frame as received
    // (metres), the track log the copy in the output unit.
    struct FrameSinks {
        FrameSink vrpn;
        FrameSink dtrack;
        FrameSink trackLog;
    };

    // The product's listener: the real outputs, the units of GetZAVInterface
    // (asked only when a unit is lost, so the pool may come later).
    ExternalInterface();
    ExternalInterface(UnitCountSource unitsLeft, FrameSinks sinks);

    // Every output gets the frame's time stamp as the unit's timeline
    // publishes it (FrameTimeline): it never runs backwards, also when the
    // unit's server restarted.
    void OnTrackerData(std::uint32_t unitId, const TrackerData& frame) override;
    // Call after a unit has joined the pool: the connected word becomes 1.
    void OnUnitConnected(std::uint32_t unitId) override;
    // The pool removes a lost unit before it reports it, so the connected
    // word becomes 0 exactly when the last unit has gone; the block's slots
    // then lose their valid mark too, as no unit delivers any more.
    void OnUnitDisconnected(std::uint32_t unitId, const std::string& name,
                            const std::string& address) override;

    // Units reported connected and not yet reported lost.
    int UnitCount() const;

    static FrameSinks ProductSinks();

private:
    void WriteToBlock(const TrackerData& frame);

    const UnitCountSource m_unitsLeft;
    const FrameSinks m_sinks;
    mutable std::mutex m_lock;  // guards m_unitCount
    int m_unitCount = 0;
    // Pool thread only: the copies with the published time stamp and in
    // the output unit, and the units' timelines.
    TrackerData m_retimed;
    TrackerData m_scaled;
    FrameTimeline m_timeline;
};
