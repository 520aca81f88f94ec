// Handlers of the tracker commands: modes, status, events, versions, the log,
// the synchronisation file, the reference system, pose filters, camera poses,
// the algorithm settings, extended data and the deprecated ids.

#include <iostream>

#include "foundation/Logger.h"
#include "foundation/ZAVException.h"
#include "remote/shm/DoroSocketServer.h"

namespace Norvek {

void DoroSocketServer::HandleDeprecated(const DoroCommandData& command) {
    // The desktop client asks for one of these at every connection and at
    // every start of its units: one warning per id and server run says what
    // there is to say without filling the terminal.
    if (m_deprecatedWarned.insert(command.id).second) {
        std::cout << "Warning: ignoring deprecated command " << command.id
                  << " sent to the tracker." << std::endl;
    }
    SendMessage(kStatusFailed);
}

void DoroSocketServer::HandleModeSwitch(const DoroCommandData& command) {
    m_tracker->SwitchMode(static_cast<DoroCommand>(command.id));
    SendMessage(kStatusDone);
}

void DoroSocketServer::HandleSystemCheck(const DoroCommandData&) {
    SendMessage(m_tracker->SystemCheck());
}

void DoroSocketServer::HandleGetTrackerStatus(const DoroCommandData&) {
    SendTypedReply(m_tracker->GetTrackerStatus());
}

void DoroSocketServer::HandleGetTrackerMode(const DoroCommandData&) {
    // The mode travels as a bare signed 32-bit integer.
    SendTypedReply(static_cast<int>(m_tracker->GetTrackerMode()));
}

void DoroSocketServer::HandleGetCapabilities(const DoroCommandData&) {
    SendTypedReply(m_tracker->GetCapabilities());
}

void DoroSocketServer::HandlePauseEvents(const DoroCommandData&) {
    m_events.store(false);
    SendMessage(kStatusDone);
}

void DoroSocketServer::HandleResumeEvents(const DoroCommandData&) {
    m_events.store(true);
    SendMessage(kStatusDone);
}

void DoroSocketServer::HandleSendVersionInfo(const DoroCommandData&) {
    SendTypedReply(m_tracker->GetVersionInfo());
}

void DoroSocketServer::HandleSetClientVersion(const DoroCommandData& command) {
    // The payload is the version text itself, not an encoded value.
    SetPeerVersion(command.payload);
    SendMessage(kStatusDone);
}

void DoroSocketServer::HandleGetLog(const DoroCommandData&) {
    std::string previous;
    std::string current;
    m_tracker->GetLog(previous, current);
    m_logDownloadEnded = false;
    SendLog(previous);
    if (!m_logDownloadEnded) SendLog(current);
}

void DoroSocketServer::HandleWriteSyncConfig(const DoroCommandData& command) {
    try {
        m_tracker->WriteSyncConfig(command.payload);
    } catch (const IOException& e) {
        // The protocol leaves this failure unanswered; the client's wait for
        // the status runs out.
        LOG << "Synchronisation settings not written: " << e.what() << std::endl;
        return;
    }
    SendMessage(kStatusDone);
}

void DoroSocketServer::HandleSetReference(const DoroCommandData& command) {
    TMatrix<float> reference;
    Decode(reference, command.payload);
    m_tracker->SetReference(reference);
    SendMessage(kStatusDone);
}

void DoroSocketServer::HandleSetReferenceAbsolute(const DoroCommandData& command) {
    TMatrix<float> reference;
    Decode(reference, command.payload);
    m_tracker->SetReferenceAbsolute(reference);
    SendMessage(kStatusDone);
}

void DoroSocketServer::HandleSetReferenceDefault(const DoroCommandData&) {
    m_tracker->SetReferenceDefault();
    SendMessage(kStatusDone);
}

void DoroSocketServer::HandleGetReference(const DoroCommandData&) {
    SendTypedReply(m_tracker->GetReference());
}

void DoroSocketServer::HandleSetPositionFilter(const DoroCommandData& command) {
    double strength = 0.0;
    Decode(strength, command.payload);
    try {
        m_tracker->SetPositionFilter(strength);
    } catch (const OutOfRangeException&) {
        // The value was refused and the filter kept: say so, as the shutter
        // command does.
        Answer(kStatusOutOfRange);
        return;
    }
    SendMessage(kStatusDone);
}

void DoroSocketServer::HandleSetOrientationFilter(const DoroCommandData& command) {
    double strength = 0.0;
    Decode(strength, command.payload);
    try {
        m_tracker->SetOrientationFilter(strength);
    } catch (const OutOfRangeException&) {
        Answer(kStatusOutOfRange);
        return;
    }
    SendMessage(kStatusDone);
}

void DoroSocketServer::HandleGetPositionFilter(const DoroCommandData&) {
    SendTypedReply(m_tracker->GetPositionFilter());
}

void DoroSocketServer::HandleGetOrientationFilter(const DoroCommandData&) {
    SendTypedReply(m_tracker->GetOrientationFilter());
}

void DoroSocketServer::HandleEnableFiltering(const DoroCommandData&) {
    m_tracker->EnableFiltering();
    SendMessage(kStatusDone);
}

void DoroSocketServer::HandleDisableFiltering(const DoroCommandData&) {
    m_tracker->DisableFiltering();
    SendMessage(kStatusDone);
}

void DoroSocketServer::HandleGetExtrinsicParameters(const DoroCommandData&) {
    SendTypedReply(m_tracker->GetExtrinsicParameters());
}

void DoroSocketServer::HandleSetExtrinsicParameters(const DoroCommandData& command) {
    ExtrinsicParameters parameters;
    Decode(parameters, command.payload);
    m_tracker->SetExtrinsicParameters(parameters);
    SendMessage(kStatusDone);
}

void DoroSocketServer::HandleSetAlgorithmConfiguration(const DoroCommandData& command) {
    TrackerConfiguration configuration;
    Decode(configuration, command.payload);
    m_tracker->SetAlgorithmConfiguration(configuration);
    SendMessage(kStatusDone);
}

void DoroSocketServer::HandleGetAlgorithmConfiguration(const DoroCommandData&) {
    SendTypedReply(m_tracker->GetAlgorithmConfiguration());
}

void DoroSocketServer::HandleSetExtData(const DoroCommandData& command) {
    bool enabled = false;
    Decode(enabled, command.payload);
    try {
        m_tracker->SetExtData(enabled);
    } catch (const NotInitializedException&) {
        Answer(kStatusFailed);
        return;
    }
    SendMessage(kStatusDone);
}

void DoroSocketServer::HandleGetExtData(const DoroCommandData&) {
    SendTypedReply(m_tracker->GetExtData());
}

}  // namespace Norvek
