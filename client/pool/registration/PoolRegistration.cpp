/*
 * Runs one registration engine at a time for the pool. StartRegistration puts an engine in place,
 * AddFrame feeds it, Register computes on a copy and hands the outcome back, and ApplyRegistration
 * sends what the engine yields to the units. References to send are collected under the
 * registration mutex and sent after its release. Each engine change raises m_generation, by which
 * Register notices that its engine is gone.
 */
#include "pool/registration/PoolRegistration.h"

#include <utility>

#include "connection/UnitMode.h"

PoolRegistration::PoolRegistration(RegistrationUnits& units)
    : m_units(units), m_cancel(std::make_shared<std::atomic<bool>>(false)) {}

PoolRegistration::~PoolRegistration() = default;

int PoolRegistration::StartRegistration() {
    std::lock_guard<std::mutex> operation(m_unitOperationMutex);
    // A mode that cannot be read counts as a wrong mode. With no units at all the loop finds
    // nothing to object to and an engine is started.
    for (unsigned unitId : m_units.GetUnitIds()) {
        int mode = -1;
        if (m_units.GetMode(unitId, mode) != 0 || mode != UNIT_MODE_REGISTRATION) {
            return kNotAllUnitsRegistering;
        }
    }
    EndEngine();
    auto engine = std::make_unique<UnitRegistration>(m_cancel);
    // The engine starts while it is still local, since Start is given the units and the
    // registration mutex must not be held during calls to them. Until the move below, queries see
    // no engine.
    engine->Start(m_units);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_engine = std::move(engine);
    ++m_generation;
    return 0;
}

int PoolRegistration::StopRegistrationRecording() {
    std::lock_guard<std::mutex> operation(m_unitOperationMutex);
    std::vector<UnitReference> restore;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_engine) restore = m_engine->StopRecording();
    }
    SendReferences(restore);
    return 0;
}

int PoolRegistration::IsRegistrationRecording(bool* recording) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    *recording = m_engine && m_engine->IsRecording();
    return 0;
}

int PoolRegistration::GetRegistrationCount(int unitId, unsigned index, int* count) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    *count = m_engine ? m_engine->GetCount(unitId, index) : 0;
    return 0;
}

int PoolRegistration::GetRegistrationPoints(unsigned unitId, unsigned index,
                                            std::vector<TVector<float>>* points) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Without an engine `points` keeps what it held, whereas the count and error queries write
    // zero.
    if (m_engine) *points = m_engine->GetDevicePoints(unitId, index);
    return 0;
}

int PoolRegistration::SetReferenceDeviceLengths(float a, float b, float c) {
    if (!ReferenceDeviceLengths::AreValid(a, b, c)) return kInvalidDeviceLengths;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_engine) ReferenceDeviceLengths::Set(a, b, c);
    return 0;
}

int PoolRegistration::CancelRegistration() {
    m_cancel->store(true);
    return 0;
}

int PoolRegistration::GetRegistrationError(double* error) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    *error = m_engine ? m_engine->ErrorEstimate() : 0.0;
    return 0;
}

int PoolRegistration::Register() {
    std::lock_guard<std::mutex> run(m_computeMutex);
    std::unique_ptr<UnitRegistration> work;
    std::uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_engine) return kRegistrationFailed;
        work = std::make_unique<UnitRegistration>(*m_engine);
        generation = m_generation;
        m_registering = true;
    }
    // The long part, on the copy, with no lock held.
    const int result = work->Register();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_registering = false;
    // Say the copy was taken at generation 1: StopRegistration makes it 2 and a new start 3, so
    // the result is dropped although an engine is present again. Testing the pointer alone would
    // miss that.
    if (!m_engine || generation != m_generation) return kRegistrationCancelled;
    // Adopted whatever the result code is, so the outcome of a failed run reaches the engine too.
    m_engine->AdoptComputation(*work);
    return result;
}

int PoolRegistration::ApplyRegistration() {
    std::lock_guard<std::mutex> operation(m_unitOperationMutex);
    std::optional<RegistrationUpload> upload;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_engine) upload = m_engine->Apply();
    }
    if (!upload) return 0;
    SendReferences(upload->references);
    for (const auto& unit : upload->extrinsics) {
        m_units.SetExtrinsicParameters(unit.first, unit.second);
    }
    return 0;
}

void PoolRegistration::StopRegistration() {
    std::lock_guard<std::mutex> operation(m_unitOperationMutex);
    EndEngine();
}

void PoolRegistration::EndEngine() {
    // Declared outside the lock's scope, so the engine is destroyed only on return, after the
    // registration mutex is released.
    std::unique_ptr<UnitRegistration> ended;
    std::vector<UnitReference> restore;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_engine) return;
        ended = std::move(m_engine);
        ++m_generation;
        restore = ended->StopRecording();
    }
    // A run on this engine ends at its next check.
    m_cancel->store(true);
    SendReferences(restore);
}

void PoolRegistration::AddFrame(unsigned unitId, const ImageData& image) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_engine) m_engine->AddFrame(unitId, image);
}

bool PoolRegistration::HasRegistration() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_engine != nullptr;
}

void PoolRegistration::SendReferences(const std::vector<UnitReference>& references) {
    for (const UnitReference& unit : references) {
        m_units.SetReferenceAbsolute(unit.unitId, unit.reference);
    }
}
