/*
 * Records tracker callbacks under one mutex, so that a thread polling the accessors never sees a
 * half-written frame or list; each accessor returns its copy by value.
 */
#include "FrameRecorder.h"

namespace example {

void FrameRecorder::OnTrackerData(const Norvek::zavsdk::TrackerData& data) {
    // The reference is valid only during the call: keep a copy.
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_frames;
    const int number = data.seqnumber;
    if (number < 0 || number > 31) m_sequenceFollowed = false;
    // The initial -1 exempts the first frame, which may carry any number in range. After 31 the
    // expected number is (31 + 1) % 32 = 0. One miss clears the flag for good.
    if (m_lastNumber >= 0 && number != (m_lastNumber + 1) % 32) m_sequenceFollowed = false;
    m_lastNumber = number;
    // The count must match exactly: a frame with extra targets is not full either.
    if (data.targets.size() == m_targetsWanted) {
        ++m_fullFrames;
        m_lastFull = data;
    }
}

void FrameRecorder::OnTrackerMode(Norvek::zavsdk::TrackerMode mode) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_modes.push_back(mode);
}

long FrameRecorder::Frames() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames;
}

long FrameRecorder::FullFrames() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_fullFrames;
}

bool FrameRecorder::SequenceFollowed() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sequenceFollowed;
}

Norvek::zavsdk::TrackerData FrameRecorder::LastFullFrame() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastFull;
}

std::vector<Norvek::zavsdk::TrackerMode> FrameRecorder::Modes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_modes;
}

}  // namespace example
