#pragma once
// The tracking server with its internal steps reachable from tests: a
// scripted camera plug-in can stand in for a loaded one, and the processing
// thread can be started over it without a grabber configuration.

#include "server/DoroServer.h"

namespace servertest {

class TestServer : public Norvek::DoroServer {
public:
    using Norvek::DoroServer::DoroServer;
    using Norvek::DoroServer::GetCameraPlugin;
    using Norvek::DoroServer::GetProcess;
    using Norvek::DoroServer::SetCameraPlugin;
    using Norvek::DoroServer::StartTracker;
};

}  // namespace servertest
