// The target-model operations of the tracking server: reading, adding,
// changing and removing stored and external models, storing the trained
// model, and the JSON export and import of a stored model.
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/thread/lock_guard.hpp>

#include <Poco/Dynamic/Var.h>
#include <Poco/Exception.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include "foundation/ZAVException.h"
#include "protocol/json/JSONModelFormat.h"
#include "server/DoroServer.h"
#include "server/ModelConversion.h"
#include "server/TrackerProcess.h"
#include "tracking/DeviceModel.h"
#include "tracking/DeviceModelDB.h"

namespace Norvek {

namespace {

using ServerLock = boost::lock_guard<boost::timed_mutex>;

const char* const kInvalidModel =
    "Supplied model data invalid. Model should have a name and the same number of points and "
    "edges.\n";
const char* const kNonFiniteModel =
    "Supplied model data invalid. Point coordinates and edge lengths must be finite numbers.\n";
const char* const kAddRefused =
    "The model could not be added. A model with the same name already exists in the external "
    "database or external database could not be opened.\n";
const char* const kUpdateRefused =
    "The model could not be added. External database could not be opened or a model with the "
    "same UUID already exists in the external database.\n";
const char* const kStatusHeader = "The following model(s) could not be found:\n";

// The status a failed status change reports to its signal: a model that is
// missing, or a change the database could not write (a refused request).
constexpr int kSignalModelNotFound = 5;
constexpr int kSignalWriteFailed = 4;

std::string NotFoundText(const std::string& name) {
    return "Model " + name + " could not be found.\n";
}

DoroSignal& SignalOf(DoroSignal* signal) {
    return signal != nullptr ? *signal : DoroServer::m_nullsignal;
}

// A stored-model change that came back false either was refused (missing or
// duplicate name) or could not be written to the model database file; the
// database keeps the reason of a failed write for the calling thread, and
// that failure is raised here so that it is never reported as a refusal.
void ThrowIfWriteFailed(const char* function, int line) {
    const std::string reason = DeviceModelDB::Inst()->LastWriteError();
    if (!reason.empty()) throw IOException(function, line, (reason + ".\n").c_str());
}

// The converted model, with a table too large to make reported as invalid
// data rather than as a foreign exception.
DeviceModel Convert(const ModelData& model, const char* function, int line) {
    if (!IsValidModel(model)) {
        // A nan or an infinity gets its own text: the usual one would send
        // the user looking at the name and the counts.
        throw InvalidDataException(function, line,
                                   HasFiniteValues(model) ? kInvalidModel : kNonFiniteModel);
    }
    DeviceModel device;
    try {
        ModelData2DeviceModel(model, device);
    } catch (const std::length_error&) {
        throw InvalidDataException(function, line, kInvalidModel);
    }
    return device;
}

// The outcome of a list of active-flag changes: the entries that do not
// exist, and those whose change could not be written with the reason.
struct StatusOutcome {
    std::string missing;
    std::string unwritten;
    std::string writeError;
};

template <typename SetActive>
StatusOutcome ApplyStatuses(const std::vector<ModelStatusData>& entries, SetActive setActive) {
    StatusOutcome outcome;
    for (const ModelStatusData& entry : entries) {
        if (setActive(entry.name, entry.status != 0)) continue;
        const std::string reason = DeviceModelDB::Inst()->LastWriteError();
        std::string& list = reason.empty() ? outcome.missing : outcome.unwritten;
        list += "\t" + entry.name + "\n";
        if (!reason.empty()) outcome.writeError = reason;
    }
    return outcome;
}

// Reports the outcome to the signal, restarts the processing (the entries
// that were found keep their new flags), then raises the failure if any.
void FinishStatusChange(const StatusOutcome& outcome, TrackerProcess& process, DoroSignal& signal,
                        const char* function, int line) {
    if (!outcome.unwritten.empty()) {
        signal.FailureSignal(kSignalWriteFailed);
        process.Restart();
        std::string text = outcome.writeError +
                           ".\nThe following model(s) could not be changed:\n" + outcome.unwritten;
        if (!outcome.missing.empty()) text += kStatusHeader + outcome.missing;
        throw IOException(function, line, text.c_str());
    }
    if (!outcome.missing.empty()) {
        signal.FailureSignal(kSignalModelNotFound);
        process.Restart();
        throw NotFoundException(function, line, (kStatusHeader + outcome.missing).c_str());
    }
    signal.SuccessSignal();
    process.Restart();
}

}  // namespace

// ---- reading ----

ModelList DoroServer::GetModelList() {
    ServerLock lock(m_serverMutex);
    ModelList list;
    list.names = RequireProcess("GetModelList", __LINE__).GetModelList();
    return list;
}

ModelData DoroServer::GetModelData(const std::string& name) {
    ServerLock lock(m_serverMutex);
    const std::optional<DeviceModel> model = RequireProcess("GetModelData", 289).GetModel(name);
    if (!model) throw NotFoundException("GetModelData", 289, NotFoundText(name).c_str());
    ModelData data;
    DeviceModel2ModelData(*model, data);
    return data;
}

int DoroServer::GetModelStatus(const std::string& name) {
    ServerLock lock(m_serverMutex);
    const std::optional<DeviceModel> model = RequireProcess("GetModelStatus", 535).GetModel(name);
    if (!model) {
        throw NotFoundException("GetModelStatus", 535, NotFoundText(name).c_str());
    }
    return model->active ? 1 : 0;
}

int DoroServer::GetModelID(const std::string& name) {
    ServerLock lock(m_serverMutex);
    const std::optional<DeviceModel> model = RequireProcess("GetModelID", 574).GetModel(name);
    if (!model) throw NotFoundException("GetModelID", 574, NotFoundText(name).c_str());
    return model->id;
}

std::string DoroServer::GetModelUUID(const std::string& name) {
    ServerLock lock(m_serverMutex);
    const std::optional<DeviceModel> model = RequireProcess("GetModelUUID", 316).GetModel(name);
    if (!model) throw NotFoundException("GetModelUUID", 316, NotFoundText(name).c_str());
    return model->uuid;
}

ExtendedModelList DoroServer::GetExtendedModelList() {
    ServerLock lock(m_serverMutex);
    TrackerProcess& process = RequireProcess("GetExtendedModelList", __LINE__);
    ExtendedModelList list;
    for (const std::string& name : process.GetModelList()) {
        // The server lock keeps this server's operations out, so the model
        // is still there; a name that vanished anyway is left out rather
        // than listed with made-up properties.
        const std::optional<DeviceModel> model = process.GetModel(name);
        if (!model) continue;
        list.names.push_back(name);
        list.uuids.push_back(model->uuid);
        list.statuses.push_back(model->active ? 1 : 0);
        list.ids.push_back(model->id);
    }
    return list;
}

// ---- adding and replacing ----

void DoroServer::AddModel(const ModelData& model, DoroSignal* signal) {
    ServerLock lock(m_serverMutex);
    DeviceModel device = Convert(model, "AddModel", 449);
    TrackerProcess& process = RequireProcess("AddModel", 449);
    if (!process.AddModel(device)) {
        ThrowIfWriteFailed("AddModel", 462);
        throw AlreadyExistsException("AddModel", 462, kAddRefused);
    }
    SignalOf(signal).SuccessSignal();
    process.Restart();
}

void DoroServer::AddExtModel(const ModelData& model, DoroSignal* signal) {
    ServerLock lock(m_serverMutex);
    DeviceModel device = Convert(model, "AddExtModel", 328);
    TrackerProcess& process = RequireProcess("AddExtModel", 328);
    if (!process.AddExtModel(device)) throw AlreadyExistsException("AddExtModel", 343, kAddRefused);
    SignalOf(signal).SuccessSignal();
    // An inactive external model changes nothing the tracker uses.
    if (device.active) process.Restart();
}

void DoroServer::SetModelData(const ModelModificationData& data, DoroSignal* signal) {
    ServerLock lock(m_serverMutex);
    DeviceModel device = Convert(data.model, "SetModelData", 473);
    TrackerProcess& process = RequireProcess("SetModelData", 473);
    if (!process.UpdateModel(data.name, &device)) {
        ThrowIfWriteFailed("SetModelData", 486);
        throw AlreadyExistsException("SetModelData", 486, kUpdateRefused);
    }
    SignalOf(signal).SuccessSignal();
    process.Restart();
}

void DoroServer::SetExtModelData(const ModelModificationData& data, DoroSignal* signal) {
    ServerLock lock(m_serverMutex);
    DeviceModel device = Convert(data.model, "SetExtModelData", 422);
    TrackerProcess& process = RequireProcess("SetExtModelData", 422);
    if (!process.UpdateExtModel(data.name, &device)) {
        throw AlreadyExistsException("SetExtModelData", 435, kUpdateRefused);
    }
    SignalOf(signal).SuccessSignal();
    process.Restart();
}

// ---- removing and setting ids ----

void DoroServer::RemoveModel(const std::string& name, DoroSignal* signal) {
    ServerLock lock(m_serverMutex);
    TrackerProcess& process = RequireProcess("RemoveModel", 610);
    if (!process.RemoveModel(name)) {
        ThrowIfWriteFailed("RemoveModel", 610);
        throw NotFoundException("RemoveModel", 610,
                                ("Model with name " + name + " could not be found.\n").c_str());
    }
    SignalOf(signal).SuccessSignal();
    process.Restart();
}

void DoroServer::RemoveExtModel(const std::string& uuid, DoroSignal* signal) {
    ServerLock lock(m_serverMutex);
    TrackerProcess& process = RequireProcess("RemoveExtModel", 360);
    if (!process.RemoveExtModel(uuid)) {
        throw NotFoundException("RemoveExtModel", 360,
                                ("Model with uuid " + uuid + " could not be found.\n").c_str());
    }
    SignalOf(signal).SuccessSignal();
    process.Restart();
}

void DoroServer::SetModelID(const ModelIDData& data, DoroSignal* signal) {
    ServerLock lock(m_serverMutex);
    TrackerProcess& process = RequireProcess("SetModelID", 555);
    if (!process.SetModelID(data.name, data.id)) {
        ThrowIfWriteFailed("SetModelID", 555);
        throw NotFoundException("SetModelID", 555, NotFoundText(data.name).c_str());
    }
    SignalOf(signal).SuccessSignal();
    process.Restart();
}

void DoroServer::SetExtModelID(const ModelIDData& data, DoroSignal* signal) {
    ServerLock lock(m_serverMutex);
    TrackerProcess& process = RequireProcess("SetExtModelID", 379);
    if (!process.SetExtModelID(data.name, data.id)) {
        throw NotFoundException(
            "SetExtModelID", 379,
            ("Model with uuid " + data.name + " could not be found.\n").c_str());
    }
    SignalOf(signal).SuccessSignal();
    process.Restart();
}

// ---- active flags ----

void DoroServer::SetModelStatus(const std::vector<ModelStatusData>& entries, DoroSignal* signal) {
    ServerLock lock(m_serverMutex);
    TrackerProcess& process = RequireProcess("SetModelStatus", 511);
    const StatusOutcome outcome =
        ApplyStatuses(entries, [&process](const std::string& name, bool active) {
            return process.SetModelActive(name, active);
        });
    FinishStatusChange(outcome, process, SignalOf(signal), "SetModelStatus", 511);
}

void DoroServer::SetExtModelStatus(const std::vector<ModelStatusData>& entries,
                                   DoroSignal* signal) {
    ServerLock lock(m_serverMutex);
    TrackerProcess& process = RequireProcess("SetExtModelStatus", 405);
    const StatusOutcome outcome =
        ApplyStatuses(entries, [&process](const std::string& uuid, bool active) {
            return process.SetExtModelActive(uuid, active);
        });
    FinishStatusChange(outcome, process, SignalOf(signal), "SetExtModelStatus", 405);
}

// ---- training ----

void DoroServer::SaveTrainerModel(const std::string& name) {
    ServerLock lock(m_serverMutex);
    TrackerProcess& process = RequireProcess("SaveTrainerModel", 588);
    if (process.GetModel(name)) {
        throw AlreadyExistsException(
            "SaveTrainerModel", 588,
            ("A model named " + name + " already exists and could not be saved.\n").c_str());
    }
    if (!process.SaveTrainerModel(name)) {
        ThrowIfWriteFailed("SaveTrainerModel", 592);
        throw InvalidDataException("SaveTrainerModel", 592, kInvalidModel);
    }
}

// ---- JSON export and import ----

std::string DoroServer::SerializeJSONModel(const std::string& name) {
    const ModelData model = GetModelData(name);
    std::ostringstream text;
    JSONSerialization::ObjectToJson(model).stringify(text, 4, 4);
    return text.str();
}

void DoroServer::DeserializeJSONModel(const std::string& json) {
    try {
        Poco::JSON::Parser parser;
        const Poco::Dynamic::Var root = parser.parse(json);
        if (root.isEmpty() || root.type() != typeid(Poco::JSON::Object::Ptr)) {
            throw Poco::JSON::JSONException("the text is not a JSON object");
        }
        ModelData model;
        JSONDeserialization::JsonToObject(root.extract<Poco::JSON::Object::Ptr>(), model);
        AddModel(model, &m_nullsignal);
    } catch (const Poco::Exception&) {
        throw JSONException("DeserializeJSONModel", 1630, "Error parsing the JSON object.\n");
    }
}

}  // namespace Norvek
