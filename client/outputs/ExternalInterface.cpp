#include "outputs/ExternalInterface.h"

#include <algorithm>

#include "outputs/DTrackOutput.h"
#include "outputs/OutputUnit.h"
#include "outputs/SharedMemoryOutput.h"
#include "outputs/TrackLogOutput.h"
#include "outputs/TrackerSharedMemory.h"
#include "outputs/VRPNOutput.h"
#include "pool/ZAVInterfaceAccessor.h"

ExternalInterface::FrameSinks ExternalInterface::ProductSinks() {
    FrameSinks sinks;
    sinks.vrpn = [](const TrackerData& frame, FrameAge::Clock::time_point takenAt) {
        VRPNOutput::Instance().Update(frame, takenAt);
    };
    sinks.dtrack = [](const TrackerData& frame, FrameAge::Clock::time_point takenAt) {
        DTrackOutput::Instance().SendFrame(frame, takenAt);
    };
    sinks.trackLog = [](const TrackerData& frame) { TrackLogOutput::Instance().WriteFrame(frame); };
    return sinks;
}

static_assert(std::chrono::duration<double>(FrameAge::kCurrentFor).count() ==
                  ExternalInterface::kStalePoseSeconds,
              "a frame is current as long as the block keeps its poses valid");

ExternalInterface::ExternalInterface()
    : ExternalInterface([] { return GetZAVInterface()->GetNumUnits(); }, ProductSinks()) {}

ExternalInterface::ExternalInterface(UnitCountSource unitsLeft, FrameSinks sinks)
    : m_unitsLeft(std::move(unitsLeft)), m_sinks(std::move(sinks)) {
    m_watch = std::thread([this] { WatchBlock(); });
}

ExternalInterface::~ExternalInterface() {
    {
        std::lock_guard<std::mutex> lock(m_watchMutex);
        m_stopWatch = true;
    }
    m_watchWake.notify_all();
    m_watch.join();
}

void ExternalInterface::WatchBlock() {
    std::unique_lock<std::mutex> lock(m_watchMutex);
    while (!m_watchWake.wait_for(lock, kStaleCheckPeriod, [this] { return m_stopWatch; })) {
        lock.unlock();
        // First: a pause of the process shows here as soon as it goes on.
        m_frameAge.Look();
        ClearStalePoses();
        // After the look at old poses: the clock vouches that it was made.
        StampSharedWriterClock();
        FreeSharedLockOfEndedReader();
        lock.lock();
    }
}

void ExternalInterface::ClearStalePoses() {
    std::lock_guard<std::mutex> block(m_blockMutex);
    if (!m_blockHoldsPoses) return;
    const double age = std::chrono::duration<double>(Clock::now() - m_lastBlockFrame).count();
    if (age <= kStalePoseSeconds) return;
    // No frame for the bound: the server stopped, hangs in a command, or
    // its frames no longer reach the pool. Its last poses are not current.
    ClearBlockSlots();
    m_blockHoldsPoses = false;
}

void ExternalInterface::ClearBlockSlots() {
    for (int id = 0; id < outputblock::kSlotCount; ++id) InvalidateSharedTarget(id);
    InvalidateSharedMarkersFrom(0);
}

void ExternalInterface::OnTrackerData(std::uint32_t unitId, const TrackerData& frame) {
    // Copies are made only when they differ from the frame: a stamp that
    // the timeline moved (after a server restart), or another output unit
    // than metres. Otherwise a running fan-out allocates nothing.
    const TrackerData* received = &frame;
    const double stamp = m_timeline.Publish(unitId, frame.timestamp);
    // Judged on the published stamp, which goes on across a server's restart.
    const Clock::time_point takenAt = m_frameAge.Taken(unitId, stamp);
    if (stamp != frame.timestamp) {
        m_retimed = frame;
        m_retimed.timestamp = stamp;
        received = &m_retimed;
    }
    const TrackerData* scaled = received;
    if (GetOutputUnit() != 0) {
        m_scaled = *received;
        ScaleToOutputUnit(m_scaled);
        scaled = &m_scaled;
    }
    if (IsSharedMemoryOutputEnabled()) WriteToBlock(*scaled, takenAt);
    if (m_sinks.vrpn) m_sinks.vrpn(*received, takenAt);
    if (m_sinks.dtrack) m_sinks.dtrack(*received, takenAt);
    if (m_sinks.trackLog) m_sinks.trackLog(*scaled);
    m_frameAge.Done(unitId);
}

void ExternalInterface::WriteToBlock(const TrackerData& frame, Clock::time_point takenAt) {
    std::lock_guard<std::mutex> lock(m_blockMutex);
    // A frame taken too long ago leaves the block as it is: the watch
    // clears what it held before.
    if (!FrameAge::Current(takenAt)) return;
    // After the last unit was reported lost, a frame that comes while the
    // pool holds no unit is one of the lost unit that the pool was still
    // handing on (a listener before this one let the unit go meanwhile):
    // its poses must not be valid once the loss is in the block.
    if (m_lastUnitLost) {
        if (UnitsLeft() == 0) return;
        m_lastUnitLost = false;
    }
    m_lastBlockFrame = takenAt;
    m_blockHoldsPoses = true;
    bool written[outputblock::kSlotCount] = {};
    for (const DevicePose& target : frame.target_poses) {
        if (WriteSharedTarget(target.name.c_str(), target.id, target.transformation_matrix.m,
                              frame.timestamp)) {
            written[target.id] = true;
        }
    }
    // A reader must not take a target that left the view for a current one.
    for (int id = 0; id < outputblock::kSlotCount; ++id) {
        if (!written[id]) InvalidateSharedTarget(id);
    }
    const int markers =
        static_cast<int>(std::min<std::size_t>(frame.data_points.size(), outputblock::kSlotCount));
    for (int i = 0; i < markers; ++i) {
        const DataPoint& marker = frame.data_points[static_cast<std::size_t>(i)];
        WriteSharedMarker(i, marker.id, marker.position.x, marker.position.y, marker.position.z,
                          frame.timestamp);
    }
    InvalidateSharedMarkersFrom(markers);
    // The process stopped while it wrote the slots: they carry the frame
    // as current, so they go now rather than at the watch's next look.
    if (!FrameAge::Current(takenAt)) {
        ClearBlockSlots();
        m_blockHoldsPoses = false;
    }
}

unsigned int ExternalInterface::UnitsLeft() const {
    // The pool's own count decides: the units that were connected at start
    // were never reported to this listener.
    return m_unitsLeft ? m_unitsLeft() : static_cast<unsigned int>(m_unitCount.load());
}

void ExternalInterface::OnUnitConnected(std::uint32_t /*unitId*/) {
    std::lock_guard<std::mutex> lock(m_lock);
    ++m_unitCount;
    SetTrackerConnectedFlag(1);
}

void ExternalInterface::OnUnitDisconnected(std::uint32_t /*unitId*/, const std::string& /*name*/,
                                           const std::string& /*address*/) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_unitCount.load() >= 1) --m_unitCount;
    if (UnitsLeft() != 0) return;
    // The last poses of a lost server must not pass for tracked targets,
    // and the connected word drops last: a reader that sees it at 0 finds
    // no slot of the lost unit valid.
    std::lock_guard<std::mutex> block(m_blockMutex);
    ClearBlockSlots();
    m_blockHoldsPoses = false;
    m_lastUnitLost = true;
    SetTrackerConnectedFlag(0);
}

int ExternalInterface::UnitCount() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_unitCount;
}
