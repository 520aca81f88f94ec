#include "ServerStart.h"

#include <cstdio>
#include <iostream>
#include <stdexcept>

#include <Poco/AutoPtr.h>
#include <Poco/ConsoleChannel.h>
#include <Poco/Logger.h>
#include <boost/filesystem/operations.hpp>

#include "ServerSignals.h"
#include "foundation/AppData.h"
#include "foundation/FileUtils.h"
#include "foundation/Logger.h"
#include "foundation/TrackerConfig.h"
#include "tracking/DeviceModelDB.h"

namespace zavserver {

const char* const kServerVersion = "6.0.0.0-a7d3b90 (x64)";

namespace {

void StartConsoleLogging() {
    Poco::AutoPtr<Poco::ConsoleChannel> console(new Poco::ConsoleChannel);
    Poco::Logger::root().setChannel(console);
    Poco::Logger::root().setLevel("debug");
}

void OpenLog(const ServerFiles& files) {
    // The previous run's log is kept beside the new one; a missing log is
    // no error.
    KOA::AtomicRename(files.log, files.log + "-");
    LOG.clear();
    if (!LOG.is_open()) LOG.open(files.log, std::ios_base::out | std::ios_base::trunc);
    if (LOG.fail() || LOG.bad()) {
        std::cerr << "KOA::Log: warning opening log stream failed!" << std::endl;
    }
}

}  // namespace

void LineBufferStandardOutput() {
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
}

ServerFiles StartServer(const std::string& grabber, Norvek::TrackerInterfaceCreator& creator,
                        const char* stopText) {
    StartConsoleLogging();
    InstallSignalHandlers(stopText);
    ServerFiles files;
    files.folder = GetCommonAppdataDirectory("Norvek", "ZAV Kesa", "zavkesa");
    // Without its folder the server would run without log, models and
    // settings, and lose every change at shut-down.
    const std::string problem = AppdataDirectoryProblem(files.folder);
    if (!problem.empty()) {
        throw std::runtime_error("the application-data folder " + files.folder + " " + problem);
    }
    files.log = files.folder + "/zavtrack.log";
    files.models = files.folder + "/models.db";
    files.settings = files.folder + "/server.cfg";
    OpenLog(files);
    DeviceModelDB::Inst()->Open(files.models);
    // Missing keys keep their users' defaults.
    TrackerConfig::Inst().Load(files.settings);
    std::cout << "ZAV Server Version " << kServerVersion << std::endl;
    LOG << "Init: ZAV Server Version " << kServerVersion << std::endl;
    creator.Create(files.folder, grabber);
    return files;
}

void ShutDownCore(Norvek::TrackerInterfaceCreator& creator) {
    creator().reset();
    DeviceModelDB::Inst()->Close();
    LOG.close();
}

bool ResetAppData(const std::string& folder) {
    DeviceModelDB::Inst()->Close();
    LOG.close();
    try {
        // remove_all takes a link away without following it, so only what
        // lies below the folder itself goes.
        if (boost::filesystem::exists(boost::filesystem::symlink_status(folder))) {
            boost::filesystem::remove_all(folder);
        }
    } catch (const boost::filesystem::filesystem_error& e) {
        std::cerr << "Removing " << folder << " failed: " << e.what() << std::endl;
        return false;
    }
    return true;
}

}  // namespace zavserver
