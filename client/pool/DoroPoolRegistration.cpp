// The interface operations of the registration of several units, and what
// the registration asks of the units. The operations that talk to the units
// run under the unit mutex (the registration's own locks come after it) and
// tell the listeners of the changed units once it is released; Register
// computes without any pool lock, so the pool thread and the per-unit
// operations go on during a run; the queries take only the registration's
// own lock.

#include "pool/DoroPool.h"

#include <algorithm>

int DoroPool::StartRegistration() {
    return ChangeUnitsForRegistration(&PoolRegistration::StartRegistration);
}

int DoroPool::StopRegistrationRecording() {
    return ChangeUnitsForRegistration(&PoolRegistration::StopRegistrationRecording);
}

int DoroPool::ApplyRegistration() {
    return ChangeUnitsForRegistration(&PoolRegistration::ApplyRegistration);
}

int DoroPool::Register() {
    return m_registration.Register();
}

int DoroPool::CancelRegistration() {
    return m_registration.CancelRegistration();
}

int DoroPool::IsRegistrationRecording(bool& recording) {
    return m_registration.IsRegistrationRecording(&recording);
}

int DoroPool::GetRegistrationError(double& error) {
    return m_registration.GetRegistrationError(&error);
}

int DoroPool::GetRegistrationCount(std::uint32_t unitId, unsigned int index, int& count) {
    return m_registration.GetRegistrationCount(static_cast<int>(unitId), index, &count);
}

int DoroPool::GetRegistrationPoints(std::uint32_t unitId, unsigned int index,
                                    std::vector<TVector<float>>& points) {
    return m_registration.GetRegistrationPoints(unitId, index, &points);
}

int DoroPool::SetReferenceDeviceLengths(float first, float second, float third) {
    return m_registration.SetReferenceDeviceLengths(first, second, third);
}

// ---- What the registration asks of the units. The caller holds the unit
// mutex, which is enough to read the unit map.

std::vector<unsigned> DoroPool::RegistrationAdapter::GetUnitIds() {
    std::vector<unsigned> ids;
    for (const auto& entry : m_pool.UnitsInOrder()) ids.push_back(entry.first);
    return ids;
}

int DoroPool::RegistrationAdapter::GetMode(unsigned unitId, int& mode) {
    const UnitPtr unit = m_pool.FindUnit(unitId);
    if (!unit) return kResultUnknownUnit;
    mode = static_cast<int>(unit->GetUnitMode());
    return kResultOk;
}

int DoroPool::RegistrationAdapter::GetNumCameras(unsigned unitId, int& count) {
    const UnitPtr unit = m_pool.FindUnit(unitId);
    return unit ? unit->GetNumCamerasCached(count) : kResultUnknownUnit;
}

int DoroPool::RegistrationAdapter::DownloadCalibrationData(unsigned unitId,
                                                           std::vector<std::string>& texts) {
    const UnitPtr unit = m_pool.FindUnit(unitId);
    return unit ? unit->DownloadCalibrationData(texts) : kResultUnknownUnit;
}

int DoroPool::RegistrationAdapter::GetCameraGroups(unsigned unitId,
                                                   std::vector<CameraGroup>& groups) {
    const UnitPtr unit = m_pool.FindUnit(unitId);
    return unit ? unit->GetCameraGroups(groups) : kResultUnknownUnit;
}

int DoroPool::RegistrationAdapter::GetReference(unsigned unitId, TMatrix<float>& reference) {
    const UnitPtr unit = m_pool.FindUnit(unitId);
    return unit ? unit->GetReference(reference) : kResultUnknownUnit;
}

int DoroPool::RegistrationAdapter::SetReferenceDefault(unsigned unitId) {
    const UnitPtr unit = m_pool.FindUnit(unitId);
    if (!unit) return kResultUnknownUnit;
    NoteChanged(unitId);
    return unit->SetReferenceDefault();
}

int DoroPool::RegistrationAdapter::SetReferenceAbsolute(unsigned unitId,
                                                        const TMatrix<float>& reference) {
    const UnitPtr unit = m_pool.FindUnit(unitId);
    if (!unit) return kResultUnknownUnit;
    NoteChanged(unitId);
    return unit->SetReferenceAbsolute(reference);
}

int DoroPool::RegistrationAdapter::SetExtrinsicParameters(unsigned unitId,
                                                          const ExtrinsicParameters& parameters) {
    const UnitPtr unit = m_pool.FindUnit(unitId);
    if (!unit) return kResultUnknownUnit;
    NoteChanged(unitId);
    return unit->SetExtrinsicParameters(parameters);
}

void DoroPool::RegistrationAdapter::NoteChanged(unsigned unitId) {
    const auto at = std::lower_bound(m_changedUnits.begin(), m_changedUnits.end(), unitId);
    if (at == m_changedUnits.end() || *at != unitId) m_changedUnits.insert(at, unitId);
}

std::vector<std::uint32_t> DoroPool::RegistrationAdapter::TakeChangedUnits() {
    std::vector<std::uint32_t> changed;
    changed.swap(m_changedUnits);
    return changed;
}
