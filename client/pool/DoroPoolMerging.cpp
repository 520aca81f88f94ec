// The interface operations of the merge: the merged targets, the merge
// switch, the pose filters with merging on and off, the PRISM settings of
// the merged targets and the pose of a unit's camera pair. The merge keeps
// its own state under its own leaf lock. The operations that reach units
// take them from a snapshot of the unit map and hold no pool lock, like the
// other per-unit operations; only the merge switch holds the unit mutex, so
// that it never interleaves with the start of the units.

#include "pool/DoroPool.h"

int DoroPool::GetNumMergedTargets(int& count) {
    return m_merger.GetNumMergedTargets(count);
}

int DoroPool::GetMergedTargetNames(std::vector<std::string>& names) {
    return m_merger.GetMergedTargetNames(names);
}

int DoroPool::SetMergeStreams(bool on) {
    std::lock_guard<std::mutex> lock(m_unitMutex);
    return m_merger.SetMergeStreams(UnitsInOrder(), on);
}

int DoroPool::GetCameraGroupPose(std::uint32_t unitId, unsigned int groupIndex,
                                 TMatrix<float>& pose) {
    return DoroPoolMerger::GetCameraGroupPose(UnitsSnapshot(), unitId, groupIndex, pose);
}

int DoroPool::SetPositionFilter(std::uint32_t unitId, double value) {
    return m_merger.SetPositionFilter(UnitsSnapshot(), unitId, value);
}

int DoroPool::SetOrientationFilter(std::uint32_t unitId, double value) {
    return m_merger.SetOrientationFilter(UnitsSnapshot(), unitId, value);
}

int DoroPool::GetPositionFilter(std::uint32_t unitId, double& value) {
    return m_merger.GetPositionFilter(UnitsSnapshot(), unitId, value);
}

int DoroPool::GetOrientationFilter(std::uint32_t unitId, double& value) {
    return m_merger.GetOrientationFilter(UnitsSnapshot(), unitId, value);
}

int DoroPool::GetPrismFilterEnabled(bool& on) {
    return m_merger.GetPrismFilterEnabled(on);
}

int DoroPool::SetPrismFilterEnabled(bool on) {
    return m_merger.SetPrismFilterEnabled(on);
}

int DoroPool::SetTranslationSpeedRange(const std::pair<float, float>& range) {
    return m_merger.SetTranslationSpeedRange(range);
}

int DoroPool::SetOrientationSpeedRange(const std::pair<float, float>& range) {
    return m_merger.SetOrientationSpeedRange(range);
}

int DoroPool::SetTranslationOffsetRange(const std::pair<float, float>& range) {
    return m_merger.SetTranslationOffsetRange(range);
}

int DoroPool::SetOrientationOffsetRange(const std::pair<float, float>& range) {
    return m_merger.SetOrientationOffsetRange(range);
}

int DoroPool::GetTranslationSpeedRange(std::pair<float, float>& range) {
    return m_merger.GetTranslationSpeedRange(range);
}

int DoroPool::GetOrientationSpeedRange(std::pair<float, float>& range) {
    return m_merger.GetOrientationSpeedRange(range);
}

int DoroPool::GetTranslationOffsetRange(std::pair<float, float>& range) {
    return m_merger.GetTranslationOffsetRange(range);
}

int DoroPool::GetOrientationOffsetRange(std::pair<float, float>& range) {
    return m_merger.GetOrientationOffsetRange(range);
}
