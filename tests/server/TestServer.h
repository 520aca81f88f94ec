#pragma once
// The tracking server with its internal steps reachable from tests: a
// scripted camera plug-in can stand in for a loaded one, and the processing
// thread can be started over it without a grabber configuration.

#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "server/DoroServer.h"

namespace servertest {

// Runs `body`, which must throw `Exception`; hands back where() and what().
template <class Exception, class Body>
std::pair<std::string, std::string> Caught(Body body) {
    try {
        body();
    } catch (const Exception& e) {
        return {e.where(), e.what()};
    }
    ADD_FAILURE() << "no exception";
    return {};
}

class TestServer : public Norvek::DoroServer {
public:
    using Norvek::DoroServer::DoroServer;
    using Norvek::DoroServer::GetCameraPlugin;
    using Norvek::DoroServer::GetProcess;
    using Norvek::DoroServer::SetCameraPlugin;
    using Norvek::DoroServer::StartTracker;
};

}  // namespace servertest
