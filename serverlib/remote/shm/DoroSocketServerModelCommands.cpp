// Handlers of the model commands: stored and external models, their lists,
// data, ids and status, and the trained model. The operations that change a
// model answer through the completion signal (this server); their exceptions
// answer only when the signal has not.

#include <cstdlib>
#include <cstring>
#include <iostream>

#include "foundation/Logger.h"
#include "foundation/ZAVException.h"
#include "remote/shm/DoroSocketServer.h"

namespace Norvek {

namespace {

// Runs a model change whose status comes from the completion signal, and
// turns the failures that the protocol names into their status.
template <typename Call, typename Answer>
void ChangeModel(Call call, Answer answer) {
    try {
        call();
    } catch (const InvalidDataException&) {
        answer(DoroSocketServer::kStatusInvalidData);
    } catch (const AlreadyExistsException&) {
        answer(DoroSocketServer::kStatusAlreadyExists);
    }
}

// Test support only, off unless ZAV_SERVER_MODEL_FAULT is set: the fault
// matrix's proof that its database checks catch a trained model stored
// wrongly needs a server that stores it under another ID ("id": the ID a
// client sets is stored one higher) or with a marker moved ("marker": the
// first point of a trained model 5 mm along x after its store).
bool ModelFault(const char* which) {
    const char* fault = std::getenv("ZAV_SERVER_MODEL_FAULT");
    return fault != nullptr && std::strcmp(fault, which) == 0;
}

void MoveTrainedMarker(TrackerInterface& tracker, const std::string& name) {
    ModelModificationData change{name, tracker.GetModelData(name)};
    if (change.model.points.empty()) return;
    change.model.points.front().x += 0.005f;
    tracker.SetModelData(change);
}

}  // namespace

void DoroSocketServer::HandleSaveTrainerModel(const DoroCommandData& command) {
    try {
        m_tracker->SaveTrainerModel(command.payload);
        if (ModelFault("marker")) MoveTrainedMarker(*m_tracker, command.payload);
    } catch (const AlreadyExistsException&) {
        Answer(kStatusAlreadyExists);
        return;
    } catch (const InvalidDataException&) {
        Answer(kStatusInvalidData);
        return;
    }
    SendMessage(kStatusDone);
}

void DoroSocketServer::HandleSendModelList(const DoroCommandData&) {
    SendTypedReply(m_tracker->GetModelList());
}

void DoroSocketServer::HandleSendModelData(const DoroCommandData& command) {
    try {
        SendTypedReply(m_tracker->GetModelData(command.payload));
    } catch (const NotFoundException&) {
        Answer(kStatusModelNotFound);
    }
}

void DoroSocketServer::HandleSendModelStatus(const DoroCommandData& command) {
    try {
        SendTextReply(m_tracker->GetModelStatus(command.payload));
    } catch (const NotFoundException&) {
        Answer(kStatusModelNotFound);
    }
}

void DoroSocketServer::HandleSendModelUUID(const DoroCommandData& command) {
    try {
        SendTypedReply(m_tracker->GetModelUUID(command.payload));
    } catch (const NotFoundException&) {
        Answer(kStatusModelNotFound);
    }
}

void DoroSocketServer::HandleSendModelID(const DoroCommandData& command) {
    try {
        SendTextReply(m_tracker->GetModelID(command.payload));
    } catch (const NotFoundException&) {
        Answer(kStatusModelNotFound);
    }
}

void DoroSocketServer::HandleSendExtendedModelList(const DoroCommandData&) {
    SendTypedReply(m_tracker->GetExtendedModelList());
}

void DoroSocketServer::HandleAddModel(const DoroCommandData& command) {
    ModelData model;
    Decode(model, command.payload);
    ChangeModel([&] { m_tracker->AddModel(model, this); }, [this](int s) { Answer(s); });
}

void DoroSocketServer::HandleAddExtModel(const DoroCommandData& command) {
    ModelData model;
    Decode(model, command.payload);
    ChangeModel([&] { m_tracker->AddExtModel(model, this); }, [this](int s) { Answer(s); });
}

void DoroSocketServer::HandleSetModelData(const DoroCommandData& command) {
    ModelModificationData data;
    Decode(data, command.payload);
    ChangeModel([&] { m_tracker->SetModelData(data, this); }, [this](int s) { Answer(s); });
}

void DoroSocketServer::HandleSetExtModelData(const DoroCommandData& command) {
    ModelModificationData data;
    Decode(data, command.payload);
    // Left unanswered while the tracker is not initialised, as the protocol
    // has it.
    if (!m_tracker->IsInitialized()) return;
    ChangeModel([&] { m_tracker->SetExtModelData(data, this); }, [this](int s) { Answer(s); });
}

void DoroSocketServer::HandleRemoveModel(const DoroCommandData& command) {
    try {
        m_tracker->RemoveModel(command.payload, this);
    } catch (const NotFoundException&) {
        Answer(kStatusModelNotFound);
    }
}

void DoroSocketServer::HandleRemoveExtModel(const DoroCommandData& command) {
    try {
        m_tracker->RemoveExtModel(command.payload, this);
    } catch (const NotFoundException&) {
        Answer(kStatusModelNotFound);
    }
}

void DoroSocketServer::HandleSetModelID(const DoroCommandData& command) {
    ModelIDData data;
    Decode(data, command.payload);
    if (ModelFault("id")) ++data.id;
    try {
        m_tracker->SetModelID(data, this);
    } catch (const NotFoundException&) {
        Answer(kStatusModelNotFound);
    }
}

void DoroSocketServer::HandleSetExtModelID(const DoroCommandData& command) {
    ModelIDData data;
    Decode(data, command.payload);
    try {
        m_tracker->SetExtModelID(data, this);
    } catch (const NotFoundException&) {
        Answer(kStatusModelNotFound);
    }
}

void DoroSocketServer::HandleSetModelStatus(const DoroCommandData& command) {
    ModelStatusData status;
    Decode(status, command.payload);
    SetStatuses({status}, false);
}

void DoroSocketServer::HandleSetExtModelStatus(const DoroCommandData& command) {
    ModelStatusData status;
    Decode(status, command.payload);
    SetStatuses({status}, true);
}

void DoroSocketServer::HandleSetMultipleModelsStatus(const DoroCommandData& command) {
    std::vector<ModelStatusData> statuses;
    Decode(statuses, command.payload);
    SetStatuses(statuses, false);
}

void DoroSocketServer::HandleSetMultipleExtModelsStatus(const DoroCommandData& command) {
    std::vector<ModelStatusData> statuses;
    Decode(statuses, command.payload);
    SetStatuses(statuses, true);
}

void DoroSocketServer::SetStatuses(const std::vector<ModelStatusData>& statuses, bool external) {
    try {
        if (external) {
            m_tracker->SetExtModelStatus(statuses, this);
        } else {
            m_tracker->SetModelStatus(statuses, this);
        }
    } catch (const NotFoundException& e) {
        // The failure signal has answered 5 already; the names of the
        // missing models go to the log.
        // The text ends with its own line end.
        LOG << e.what();
        std::cout << e.what() << std::flush;
        Answer(kStatusModelNotFound);
    }
}

}  // namespace Norvek
