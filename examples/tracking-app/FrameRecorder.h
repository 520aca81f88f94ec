#pragma once
// The example's listener: counts the frames it receives, keeps the last one
// that holds every expected target, follows the sequence numbers and keeps
// the mode reports. Its callbacks run on the library's processing thread;
// the accessors may be called from any thread.

#include <cstddef>
#include <mutex>
#include <vector>

#include "zavsdk/Listener.h"

namespace example {

class FrameRecorder : public Norvek::zavsdk::Listener {
public:
    explicit FrameRecorder(std::size_t targetsWanted) : m_targetsWanted(targetsWanted) {}

    void OnTrackerData(const Norvek::zavsdk::TrackerData& data) override;
    void OnTrackerMode(Norvek::zavsdk::TrackerMode mode) override;

    long Frames() const;
    // Frames that held every expected target.
    long FullFrames() const;
    // True while every sequence number was within 0 to 31 and followed the
    // one before it (31 is followed by 0).
    bool SequenceFollowed() const;
    Norvek::zavsdk::TrackerData LastFullFrame() const;
    std::vector<Norvek::zavsdk::TrackerMode> Modes() const;

private:
    const std::size_t m_targetsWanted;
    mutable std::mutex m_mutex;
    long m_frames = 0;
    long m_fullFrames = 0;
    int m_lastNumber = -1;
    bool m_sequenceFollowed = true;
    Norvek::zavsdk::TrackerData m_lastFull;
    std::vector<Norvek::zavsdk::TrackerMode> m_modes;
};

}  // namespace example
