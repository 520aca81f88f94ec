// zavsdk-tracking-app: an application of the SDK library, built only from
// its installed package. It runs a tracker on a camera plug-in and checks
// what an application sees: frames through a listener with the targets at
// their true poses, the last frame on request, camera images, the
// shared-memory server read by a client in another process and the REST
// server answering on the loopback interface.
//
//   zavsdk-tracking-app --config FOLDER --grabber NAME --truth FILE --shm-probe PROGRAM
//
// FOLDER is the tracker's configuration folder (camera plug-in list, the
// cameras' calibration files, models.db); FILE holds the targets' true
// poses (see ExpectedPoses.h); PROGRAM is a client of the shared-memory
// channel that is run as
//   PROGRAM --suffix S --frames N --min-targets K --timeout SECONDS
// and must exit 0 once it has read N frames with K targets. The channel's
// segment names get the suffix S from ZAV_SHM_SUFFIX, which must be set, so
// that the check never meets a live server.
//
// Exits 0 when every check passed, 1 when one failed, 2 on a usage error.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "CheckList.h"
#include "ChildProcess.h"
#include "ExpectedPoses.h"
#include "FrameRecorder.h"
#include "LoopbackHttp.h"
#include "zavsdk/Exceptions.h"
#include "zavsdk/Sdk.h"
#include "zavsdk/Tracker.h"

namespace {

using Norvek::Utils::ZavString;
using Norvek::zavsdk::Tracker;
using Clock = std::chrono::steady_clock;

const char* const kUsage =
    "usage: zavsdk-tracking-app --config FOLDER --grabber NAME --truth FILE --shm-probe PROGRAM\n";

struct Options {
    std::string config;
    std::string grabber;
    std::string truth;
    std::string probe;
};

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const std::string value = argv[i + 1];
        if (option == "--config") {
            options.config = value;
        } else if (option == "--grabber") {
            options.grabber = value;
        } else if (option == "--truth") {
            options.truth = value;
        } else if (option == "--shm-probe") {
            options.probe = value;
        } else {
            std::cerr << "zavsdk-tracking-app: unknown option " << option << "\n";
            return false;
        }
    }
    return argc % 2 == 1 && !options.config.empty() && !options.grabber.empty() &&
           !options.truth.empty() && !options.probe.empty();
}

bool WaitFor(const std::function<bool()>& done, int seconds) {
    const Clock::time_point end = Clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool Contains(const std::vector<Norvek::zavsdk::TrackerMode>& modes,
              Norvek::zavsdk::TrackerMode mode) {
    for (Norvek::zavsdk::TrackerMode seen : modes)
        if (seen == mode) return true;
    return false;
}

// Frames through the listener and on request, against the true poses.
void CheckTracking(Tracker& tracker, const std::vector<example::ExpectedPose>& truth,
                   example::CheckList& checks) {
    example::FrameRecorder recorder(truth.size());
    tracker.AddTrackerListener(&recorder);
    tracker.Start();
    // The filters settle within the first frames of a target standing still.
    const bool arrived = WaitFor([&] { return recorder.FullFrames() >= 30; }, 20);
    checks.Check(arrived, "OnTrackerData delivers frames with every target",
                 std::to_string(recorder.FullFrames()) + " of " +
                     std::to_string(recorder.Frames()) + " frames");
    if (arrived) {
        const std::string difference = example::CompareWithTruth(recorder.LastFullFrame(), truth);
        checks.Check(difference.empty(), "OnTrackerData poses match the simulator's truth",
                     difference);
    }
    checks.Check(recorder.SequenceFollowed(), "sequence numbers count 0 to 31 frame by frame");
    checks.Check(Contains(recorder.Modes(), Norvek::zavsdk::MODE_TRACKING),
                 "OnTrackerMode reports tracking mode");

    const Norvek::zavsdk::TrackerData last = tracker.GetSingleMeasurement();
    const std::string difference = example::CompareWithTruth(last, truth);
    checks.Check(difference.empty() && last.timestamp > 0.0,
                 "GetSingleMeasurement returns the last frame at the true poses", difference);
    tracker.RemoveTrackerListener(&recorder);
}

// True when at least one byte of the image is not black.
bool HasLight(const unsigned char* pixels, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i)
        if (pixels[i] != 0) return true;
    return false;
}

void CheckImages(Tracker& tracker, example::CheckList& checks) {
    const std::uint64_t cameras = tracker.GetConnectedCameraUrls(true).size();
    tracker.EnableImageTransfer();
    Norvek::zavsdk::Image image;
    const bool arrived = WaitFor([&] { return tracker.GetImage(image) == 1; }, 10);
    checks.Check(arrived, "GetImage returns a new image set after EnableImageTransfer");
    if (arrived) {
        bool lit = image.width > 0 && image.height > 0 && image.images.size() == cameras;
        for (unsigned char* pixels : image.images) {
            lit = lit && pixels != nullptr &&
                  HasLight(pixels, static_cast<std::size_t>(image.width) * image.height);
        }
        checks.Check(lit, "GetImage holds one lit image per camera",
                     std::to_string(image.images.size()) + " images of " +
                         std::to_string(image.width) + "x" + std::to_string(image.height));
        Norvek::zavsdk::Image again;
        tracker.GetImage(again);
        checks.Check(again.images.size() == image.images.size() &&
                         (image.images.empty() || again.images[0] == image.images[0]),
                     "GetImage keeps its buffers from call to call");
    }
    tracker.DisableImageTransfer();
}

void CheckSharedMemory(Tracker& tracker, const std::string& probe, std::size_t targets,
                       example::CheckList& checks) {
    const char* suffix = std::getenv("ZAV_SHM_SUFFIX");
    if (!checks.Check(suffix != nullptr && *suffix != '\0',
                      "ZAV_SHM_SUFFIX gives the shared-memory segments a test suffix")) {
        return;
    }
    tracker.EnableSharedMemory();
    std::string error;
    const int status =
        example::RunProgram({probe, "--suffix", suffix, "--frames", "30", "--min-targets",
                             std::to_string(targets), "--timeout", "30"},
                            45, error);
    checks.Check(status == 0, "a client in another process reads frames over shared memory",
                 status < 0 ? error : "exit status " + std::to_string(status));
    Tracker::DisableSharedMemory();
}

void CheckRestServer(Tracker& tracker, example::CheckList& checks) {
    const int port = example::FreeLoopbackPort();
    if (!checks.Check(port > 0, "a free loopback port for the REST server")) return;
    Tracker::EnableRestServer(ZavString("127.0.0.1"), ZavString(std::to_string(port).c_str()));
    example::HttpReply reply;
    std::string error;
    const bool answered = example::HttpGet(port, "/ZAVapi/GetVersionInfo", reply, error);
    const std::string version = tracker.GetVersionInfo().c_str();
    checks.Check(answered && reply.status == 200 && reply.body.find(version) != std::string::npos,
                 "the REST server answers GetVersionInfo on loopback",
                 answered ? "status " + std::to_string(reply.status) + ": " + reply.body : error);
    Tracker::DisableRestServer();
    checks.Check(!example::LoopbackAccepts(port), "DisableRestServer frees the port");
}

// The exception family and the containers cross the library boundary as
// the headers declare them.
void CheckExceptions(Tracker& tracker, example::CheckList& checks) {
    std::string caught;
    try {
        tracker.GetTargetInfo(ZavString("no such target"));
    } catch (const Norvek::NotFoundException& e) {
        caught = e.what();
    } catch (const Norvek::ZAVException& e) {
        caught = std::string("another exception: ") + e.what();
    }
    checks.Check(caught.find("could not be found") != std::string::npos,
                 "an unknown target throws NotFoundException", caught);

    Norvek::Utils::ZavVector<float> values(3);
    caught.clear();
    try {
        values.at(3);
    } catch (const Norvek::TrackerException& e) {
        caught = e.what();
    }
    checks.Check(caught == "Requested index out of range: 3 >= 3",
                 "ZavVector::at throws OutOfRangeException", caught);
}

int Run(const Options& options) {
    const std::vector<example::ExpectedPose> truth = example::ReadExpectedPoses(options.truth);
    std::cout << "SDK version " << Norvek::zavsdk::GetSdkVersion() << std::endl;
    example::CheckList checks;
    {
        Tracker tracker(ZavString(options.config.c_str()), ZavString(), ZavString(),
                        ZavString(options.grabber.c_str()));
        checks.Check(tracker.Systemcheck() == Norvek::zavsdk::OK, "Systemcheck reports OK");
        CheckTracking(tracker, truth, checks);
        CheckImages(tracker, checks);
        CheckSharedMemory(tracker, options.probe, truth.size(), checks);
        CheckRestServer(tracker, checks);
        CheckExceptions(tracker, checks);
        tracker.Pause();
    }
    std::cout << checks.Count() - checks.Failures() << " of " << checks.Count() << " checks passed"
              << std::endl;
    return checks.Failures() == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::cerr << kUsage;
        return 2;
    }
    try {
        return Run(options);
    } catch (const Norvek::ZAVException& e) {
        std::cerr << "zavsdk-tracking-app: " << e.full_description() << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "zavsdk-tracking-app: " << e.what() << std::endl;
    }
    return 1;
}
