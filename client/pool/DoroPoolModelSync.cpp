// Model synchronisation: every unit's stored models are known to every other
// unit as external models, kept in step by the model operations, and the
// model statuses of all units can be saved, switched off and put back.

#include <mutex>
#include <string>
#include <vector>

#include "foundation/Logger.h"
#include "pool/DoroPool.h"
#include "pool/UnitRefusalReason.h"

namespace {

// Keeps the first non-zero code of a run that goes on past failures.
void NoteFailure(int& first, int code) {
    if (first == DoroClient::kResultOk) first = code;
}

void LogUnitFailure(const char* what, std::uint32_t unitId, int code) {
    LOG << what << ": unit " << unitId << " answered " << code << std::endl;
}

}  // namespace

// ---- Single-model operations

int DoroPool::AddModel(std::uint32_t unitId, const ModelData& data) {
    std::lock_guard<std::mutex> pool(m_poolMutex);
    std::lock_guard<std::mutex> units(m_unitMutex);
    const UnitPtr owner = FindUnit(unitId);
    if (!owner) return kResultUnknownUnit;
    const int result = owner->AddModel(data);
    if (result == kResultOk) AddModelToOthers(unitId, *owner, data);
    return result;
}

int DoroPool::SaveTrainerModel(std::uint32_t unitId, const std::string& name, int modelId) {
    std::lock_guard<std::mutex> pool(m_poolMutex);
    std::lock_guard<std::mutex> units(m_unitMutex);
    const UnitPtr owner = FindUnit(unitId);
    if (!owner) return kResultUnknownUnit;
    std::string reason;
    const int result = owner->SaveTrainerModel(name, &reason);
    SetUnitRefusalReason(unitId, reason);
    if (result != kResultOk) return result;
    // The stored model takes the caller's id; that answer is not reported.
    owner->SetModelID(name, modelId);
    ModelData stored;
    const int read = owner->GetModelData(name, stored);
    if (read == kResultOk) {
        AddModelToOthers(unitId, *owner, stored);
    } else {
        LogUnitFailure("Trained model not copied to the other units", unitId, read);
        RenewKeptList(*owner, read);
    }
    return result;
}

int DoroPool::SetModelStatus(std::uint32_t unitId, const std::string& name, int status) {
    std::lock_guard<std::mutex> pool(m_poolMutex);
    std::lock_guard<std::mutex> units(m_unitMutex);
    const UnitPtr owner = FindUnit(unitId);
    if (!owner) return kResultUnknownUnit;
    return SetModelStatusLocked(unitId, *owner, name, status);
}

int DoroPool::SetModelStatusLocked(std::uint32_t unitId, DoroClientThread& owner,
                                   const std::string& name, int status) {
    const int result = owner.SetModelStatus({ModelStatusData{name, status}});
    if (result == kResultOk) PropagateModelStatus(unitId, owner, name, status);
    return result;
}

int DoroPool::SetModelID(std::uint32_t unitId, const std::string& name, int modelId) {
    std::lock_guard<std::mutex> pool(m_poolMutex);
    std::lock_guard<std::mutex> units(m_unitMutex);
    const UnitPtr owner = FindUnit(unitId);
    if (!owner) return kResultUnknownUnit;
    const int result = owner->SetModelID(name, modelId);
    if (result == kResultOk) PropagateModelID(unitId, *owner, name, modelId);
    return result;
}

int DoroPool::SetModelData(std::uint32_t unitId, const std::string& name, const ModelData& data) {
    std::lock_guard<std::mutex> pool(m_poolMutex);
    std::lock_guard<std::mutex> units(m_unitMutex);
    const UnitPtr owner = FindUnit(unitId);
    if (!owner) return kResultUnknownUnit;
    // The copies carry the UUID the model has before the change; asked
    // afterwards, the owner no longer knows a renamed model by `name`.
    std::string uuid;
    const bool known = OwnerUUID(unitId, *owner, name, uuid);
    std::string reason;
    const int result = owner->SetModelData(name, data, &reason);
    // The unit's reason for a refusal (a full disk) is kept for the box
    // that reports it, as for a trained model.
    SetUnitRefusalReason(unitId, reason);
    if (result != kResultOk) return result;
    if (known) {
        PropagateModelData(unitId, uuid, data);
    } else {
        RebuildTargetTable();
    }
    return result;
}

int DoroPool::RemoveModel(std::uint32_t unitId, const std::string& name) {
    std::lock_guard<std::mutex> pool(m_poolMutex);
    std::lock_guard<std::mutex> units(m_unitMutex);
    const UnitPtr owner = FindUnit(unitId);
    if (!owner) return kResultUnknownUnit;
    // Switched off first, everywhere, so that its row leaves the target
    // table; the answer does not stop the removal.
    SetModelStatusLocked(unitId, *owner, name, 0);
    // The UUID is asked for while the owner still has the model.
    RemoveExtModelFromOthers(unitId, *owner, name);
    const int result = owner->RemoveModel(name);
    RenewKeptList(*owner, result);
    return result;
}

void DoroPool::RenewKeptList(DoroClientThread& unit, int lastAnswer) {
    // A unit that did not answer would keep this read waiting as long
    // again; its status poll renews the list once it answers.
    if (lastAnswer == DoroClient::kResultFailed) return;
    ExtendedModelList list;
    unit.RenewModelList(list);
}

// ---- Propagation to the other units (answers of the other units ignored)

void DoroPool::AddModelToOthers(std::uint32_t ownerId, DoroClientThread& owner,
                                const ModelData& model) {
    ModelData copy = model;
    if (OwnerUUID(ownerId, owner, model.name, copy.uuid)) {
        for (const UnitPtr& other : OtherUnits(ownerId)) other->AddExtModel(copy);
    }
    RebuildTargetTable();
}

void DoroPool::PropagateModelStatus(std::uint32_t ownerId, DoroClientThread& owner,
                                    const std::string& name, int status) {
    std::string uuid;
    if (OwnerUUID(ownerId, owner, name, uuid)) {
        const std::vector<ModelStatusData> states{ModelStatusData{uuid, status}};
        for (const UnitPtr& other : OtherUnits(ownerId)) other->SetExtModelStatus(states);
    }
    RebuildTargetTable();
}

void DoroPool::PropagateModelID(std::uint32_t ownerId, DoroClientThread& owner,
                                const std::string& name, int modelId) {
    std::string uuid;
    if (OwnerUUID(ownerId, owner, name, uuid)) {
        for (const UnitPtr& other : OtherUnits(ownerId)) other->SetExtModelID(uuid, modelId);
    }
    RebuildTargetTable();
}

void DoroPool::PropagateModelData(std::uint32_t ownerId, const std::string& uuid,
                                  const ModelData& data) {
    for (const UnitPtr& other : OtherUnits(ownerId)) other->SetExtModelData(uuid, data);
    RebuildTargetTable();
}

void DoroPool::RemoveExtModelFromOthers(std::uint32_t ownerId, DoroClientThread& owner,
                                        const std::string& name) {
    std::string uuid;
    if (!OwnerUUID(ownerId, owner, name, uuid)) return;
    for (const UnitPtr& other : OtherUnits(ownerId)) other->RemoveExtModel(uuid);
}

bool DoroPool::OwnerUUID(std::uint32_t ownerId, DoroClientThread& owner, const std::string& name,
                         std::string& uuid) {
    std::string reported;
    const int result = owner.GetModelUUID(name, reported);
    // A status reply of 0 leaves the text empty; an empty UUID would address
    // no copy, or the wrong one, on the other units.
    if (result != kResultOk || reported.empty()) {
        LOG << "Model \"" << name << "\" of unit " << ownerId
            << " not synchronised: no UUID (answer " << result << ")" << std::endl;
        return false;
    }
    uuid = reported;
    return true;
}

std::vector<DoroPool::UnitPtr> DoroPool::OtherUnits(std::uint32_t ownerId) const {
    std::vector<UnitPtr> others;
    for (const auto& entry : m_units) {
        if (entry.first != ownerId) others.push_back(entry.second);
    }
    return others;
}

// ---- Full copy

int DoroPool::SynchronizeModels() {
    std::lock_guard<std::mutex> pool(m_poolMutex);
    return SyncModelsLocked();
}

int DoroPool::SyncModelsLocked() {
    int first = kResultOk;
    const auto units = UnitsInOrder();
    for (const auto& owner : units) {
        ModelList list;
        const int listed = owner.second->GetModelList(list);
        if (listed != kResultOk) {
            // One unit that cannot be read must not keep the others apart.
            LogUnitFailure("Model synchronisation: model list not read", owner.first, listed);
            NoteFailure(first, listed);
            continue;
        }
        for (const std::string& name : list.names) {
            ModelData data;
            const int read = owner.second->GetModelData(name, data);
            if (read != kResultOk) {
                LOG << "Model synchronisation: model \"" << name << "\" of unit " << owner.first
                    << " not read: answer " << read << std::endl;
                NoteFailure(first, read);
                continue;
            }
            if (data.uuid.empty()) {
                LOG << "Model synchronisation: model \"" << name << "\" of unit " << owner.first
                    << " has no UUID and is not copied" << std::endl;
                continue;
            }
            for (const UnitPtr& other : OtherUnits(owner.first)) {
                other->RemoveExtModel(data.uuid);
                other->AddExtModel(data);
            }
        }
    }
    return first;
}

// ---- Model states of all units

void DoroPool::SaveModelStates() {
    std::lock_guard<std::mutex> pool(m_poolMutex);
    m_savedModelStates.clear();
    int first = kResultOk;
    for (const auto& unit : UnitsInOrder()) {
        ModelList list;
        const int listed = unit.second->GetModelList(list);
        if (listed != kResultOk) {
            LogUnitFailure("Model states not saved", unit.first, listed);
            NoteFailure(first, listed);
            continue;
        }
        std::vector<ModelStatusData> states;
        for (const std::string& name : list.names) {
            // A status that cannot be read is saved as off.
            int status = 0;
            if (unit.second->GetModelStatus(name, status) != kResultOk) status = 0;
            states.push_back(ModelStatusData{name, status});
        }
        if (!states.empty()) m_savedModelStates[unit.first] = std::move(states);
    }
    if (first != kResultOk) LOG << "SaveModelStates: first failure " << first << std::endl;
}

void DoroPool::RestoreModelStates() {
    std::lock_guard<std::mutex> pool(m_poolMutex);
    for (const auto& saved : m_savedModelStates) {
        // Units that have left the pool keep their entries for a later restore.
        const UnitPtr owner = FindUnit(saved.first);
        if (!owner) continue;
        owner->SetModelStatus(saved.second);
        std::vector<ModelStatusData> external;
        for (const ModelStatusData& state : saved.second) {
            std::string uuid;
            if (OwnerUUID(saved.first, *owner, state.name, uuid)) {
                external.push_back(ModelStatusData{uuid, state.status});
            }
        }
        if (external.empty()) continue;
        for (const UnitPtr& other : OtherUnits(saved.first)) other->SetExtModelStatus(external);
    }
    RebuildTargetTable();
}

void DoroPool::DisableAllModels() {
    std::lock_guard<std::mutex> pool(m_poolMutex);
    int first = kResultOk;
    for (const auto& unit : UnitsInOrder()) {
        ModelList list;
        const int listed = unit.second->GetModelList(list);
        if (listed != kResultOk) {
            LogUnitFailure("Models not disabled", unit.first, listed);
            NoteFailure(first, listed);
            continue;
        }
        std::vector<ModelStatusData> states;
        for (const std::string& name : list.names) states.push_back(ModelStatusData{name, 0});
        if (!states.empty()) unit.second->SetModelStatus(states);
    }
    // The external copies take the status 0 with the model data.
    NoteFailure(first, SyncModelsLocked());
    RebuildTargetTable();
    if (first != kResultOk) LOG << "DisableAllModels: first failure " << first << std::endl;
}
