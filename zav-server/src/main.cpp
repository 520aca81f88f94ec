// zav-server [GRABBER]: runs one tracker on the camera plug-in list named by
// the grabber ("default" without an argument) and serves it to a client on
// the same machine through the shared-memory command channel. "--help"
// prints the usage; neither it nor a refused option starts anything.
//
// ZAV_SHM_SUFFIX, when set, is appended to the channel's segment names, so
// that tests can run a server of their own beside a live one.
//
// A channel serves one tracking server: a server whose channel another live
// server holds ends at once with the reason, before it touches the log, the
// settings or the segments of the one that runs.

#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <string>

#include "ServerCommandLine.h"
#include "ServerStart.h"
#include "SocketServerRun.h"
#include "foundation/ZAVException.h"
#include "remote/shm/ChannelClaim.h"

namespace {

Norvek::TrackerInterfaceCreator g_creator;
std::shared_ptr<Norvek::DoroSocketServer> g_server;

std::string SegmentSuffix() {
    const char* suffix = std::getenv("ZAV_SHM_SUFFIX");
    return suffix != nullptr ? std::string(suffix) : std::string();
}

}  // namespace

int main(int argc, char** argv) {
    zavserver::LineBufferStandardOutput();
    const zavserver::ServerCommandLine line = zavserver::ReadServerCommandLine(argc, argv);
    if (line.action == zavserver::ServerCommandLine::Action::Usage) {
        std::cout << zavserver::ServerUsage() << std::flush;
        return 0;
    }
    if (line.action == zavserver::ServerCommandLine::Action::Refuse) {
        std::cerr << "zav-server: unknown option " << line.option
                  << " (zav-server --help shows the usage)" << std::endl;
        return 1;
    }
    const std::string& grabber = line.grabber;
    // Held to the end of the process; the command server's channel shares it.
    const ChannelClaim claim(ChannelClaim::End::Server, SegmentSuffix());
    if (!claim.Held()) {
        std::cerr << "zav-server: not started: " << claim.Refusal() << std::endl;
        return 1;
    }
    try {
        const zavserver::ServerFiles files =
            zavserver::StartServer(grabber, g_creator, "Stopping server");
        g_server = std::make_shared<Norvek::DoroSocketServer>(
            g_creator(), files.folder, zavserver::kChannelNumber, SegmentSuffix());
    } catch (const Norvek::ZAVException& e) {
        std::cerr << "TrackerException: " << e.full_description() << std::endl;
        g_server.reset();
        zavserver::ShutDownCore(g_creator);
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "zav-server: start-up failed: " << e.what() << std::endl;
        g_server.reset();
        zavserver::ShutDownCore(g_creator);
        return 1;
    }
    return zavserver::RunServer(g_creator, g_server);
}
