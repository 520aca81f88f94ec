// zav-rest [--address A] [--port P] [--grabber_name G] [--allow_origin O ...]:
// runs one tracker on the camera plug-in list named by the grabber and
// serves it over HTTP with JSON answers and event streams below /ZAVapi/.

#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>

#include "RestCommandLine.h"
#include "RestServerRun.h"
#include "ServerStart.h"
#include "foundation/ZAVException.h"
#include "remote/rest/MallocArenas.h"

namespace {

Norvek::TrackerInterfaceCreator g_creator;
std::shared_ptr<Norvek::DoroRestServer> g_server;

}  // namespace

int main(int argc, char** argv) {
    // Before any thread starts, so that no thread has an arena of its own
    // (the REST server sets the same bound again when it is made).
    Norvek::BoundMallocArenas();
    // Standard output is often a log file (the main job's zav-rest.log).
    zavserver::LineBufferStandardOutput();
    zavrest::RestOptions options;
    switch (zavrest::ParseCommandLine(argc, argv, options, std::cout, std::cerr)) {
        case zavrest::CommandLineResult::Error:
            return -1;
        case zavrest::CommandLineResult::Help:
            return 1;
        case zavrest::CommandLineResult::Run:
            break;
    }
    try {
        zavserver::StartServer(options.grabber, g_creator, "Stopping server...");
    } catch (const Norvek::ZAVException& e) {
        std::cerr << "TrackerException: " << e.full_description() << std::endl;
        zavserver::ShutDownCore(g_creator);
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "zav-rest: start-up failed: " << e.what() << std::endl;
        zavserver::ShutDownCore(g_creator);
        return 1;
    }
    return zavrest::RunRestServer(g_creator, g_server, options);
}
