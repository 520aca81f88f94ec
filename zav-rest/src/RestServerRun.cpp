#include "RestServerRun.h"

#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include "ServerSignals.h"
#include "ServerStart.h"
#include "foundation/QuotedFolder.h"
#include "foundation/ZAVException.h"
#include "remote/rest/CalibrationDownload.h"

namespace zavrest {

namespace {

constexpr std::chrono::milliseconds kPollInterval{200};

void StopRestServer(std::shared_ptr<Norvek::DoroRestServer>& holder) {
    if (!holder) return;
    holder->stop();
    holder.reset();
}

// Every client connection holds a descriptor, also while it waits for its
// request without a worker; the usual soft limit of 1024 would turn clients
// away long before threads or memory run short. The hard limit is the most
// the system grants this process.
void RaiseOpenFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    const rlim_t soft = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        std::cerr << "zav-rest: cannot raise the open-file limit; serving at most about " << soft
                  << " clients at once" << std::endl;
    }
}

void StartRestServer(Norvek::TrackerInterfaceCreator& creator,
                     std::shared_ptr<Norvek::DoroRestServer>& holder, const RestOptions& options) {
    RaiseOpenFileLimit();
    StopRestServer(holder);
    holder = std::make_shared<Norvek::DoroRestServer>(options.address, options.port, "ZAVapi",
                                                      creator(), 3000);
    holder->SetAllowedOrigins(options.allowedOrigins);
    holder->start();
}

// Sleeps in whole steps: a signal that cuts a sleep short does not shorten
// the step.
void SleepStep() {
    const auto end = std::chrono::steady_clock::now() + kPollInterval;
    while (std::chrono::steady_clock::now() < end) std::this_thread::sleep_until(end);
}

}  // namespace

void ReportUncalibratedCameras(Norvek::TrackerInterface& tracker, std::ostream& out) {
    std::vector<unsigned int> cameras;
    tracker.GetUncalibratedCameras(cameras);
    if (cameras.empty()) return;
    out << "\nCalibration information could not be found for the following cameras:\n";
    for (unsigned int camera : cameras) {
        const std::string key = tracker.GetCameraUUID(camera);
        out << key << ": download location: " << Norvek::CalibrationDownloadUrl(key) << "\n";
    }
    out << "Please download these files, copy them to your config directory at "
        << QuotedFolder(tracker.GetConfigPath()) << " and restart this server.\n";
    out.flush();
}

int RunRestServer(Norvek::TrackerInterfaceCreator& creator,
                  std::shared_ptr<Norvek::DoroRestServer>& holder, const RestOptions& options) {
    int status = 0;
    if (zavserver::Running() && creator()) {
        try {
            creator()->Init();
            ReportUncalibratedCameras(*creator(), std::cout);
            StartRestServer(creator, holder, options);
            std::cout << "ZAV Rest server is listening on the root address http://"
                      << options.address << ":" << options.port << "/ZAVapi/" << std::endl;
            std::cout << "Read the ZAV Rest Server documentation to see the list of valid endpoints"
                      << std::endl;
            while (zavserver::Running()) SleepStep();
        } catch (const Norvek::HttpException& e) {
            std::cerr << "HttpException: " << e.full_description() << std::endl;
            std::cout << kHelpHint << std::endl;
            status = 1;
        } catch (const Norvek::TrackerException& e) {
            std::cerr << "TrackerException: " << e.full_description() << std::endl;
            std::cout << kHelpHint << std::endl;
            status = 1;
        }
    }
    // The REST server goes first, so that no request reaches a tracker that
    // is shutting down.
    StopRestServer(holder);
    if (creator()) {
        try {
            creator()->Shutdown();
        } catch (const Norvek::ZAVException& e) {
            std::cerr << "TrackerException: " << e.full_description() << std::endl;
        }
    }
    zavserver::ShutDownCore(creator);
    return status;
}

}  // namespace zavrest
