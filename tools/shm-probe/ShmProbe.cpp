// zav-shm-probe: connects to the tracking server that serves the
// shared-memory command channel with the given segment suffix (zav-server,
// or an application with the SDK's shared-memory server switched on), reads
// tracking frames from its stream and disconnects.
//
//   zav-shm-probe [--suffix S] [--frames N] [--min-targets K] [--timeout SECONDS]
//
// Exits 0 once N frames that carry at least K targets each have arrived,
// 1 when the connection fails (at once, with the reason, when another client
// process holds the channel) or they do not arrive in time, 2 on a usage
// error. The server's tracking must be running (the probe does not start
// it).

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "connection/DoroClientData.h"
#include "connection/DoroClientThread.h"
#include "connection/IDoroThreadListener.h"

namespace {

using Clock = std::chrono::steady_clock;

const char* const kUsage =
    "usage: zav-shm-probe [--suffix S] [--frames N (default 30)] [--min-targets K (default 0)]\n"
    "                     [--timeout SECONDS (default 30)]\n";

struct Options {
    std::string suffix;
    long frames = 30;
    long minTargets = 0;
    long timeout = 30;
};

bool ParseCount(const std::string& text, long lowest, long& value) {
    char* end = nullptr;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || parsed < lowest || parsed > 100000) return false;
    value = parsed;
    return true;
}

// False (with the reason printed) when the command line is not usable.
bool ParseOptions(const std::vector<std::string>& args, Options& options) {
    for (std::size_t i = 0; i < args.size(); i += 2) {
        const std::string& option = args[i];
        if (i + 1 >= args.size()) {
            std::cerr << "zav-shm-probe: " << option << " needs a value\n";
            return false;
        }
        const std::string& value = args[i + 1];
        bool valid = true;
        if (option == "--suffix") {
            options.suffix = value;
        } else if (option == "--frames") {
            valid = ParseCount(value, 1, options.frames);
        } else if (option == "--min-targets") {
            valid = ParseCount(value, 0, options.minTargets);
        } else if (option == "--timeout") {
            valid = ParseCount(value, 1, options.timeout);
        } else {
            std::cerr << "zav-shm-probe: unknown option " << option << "\n";
            return false;
        }
        if (!valid) {
            std::cerr << "zav-shm-probe: bad value for " << option << ": " << value << "\n";
            return false;
        }
    }
    return true;
}

// Counts the tracking frames that carry enough targets; the stream's
// sequence numbers must stay within 0 to 31.
class FrameCounter : public IDoroThreadListener {
public:
    explicit FrameCounter(long minTargets) : m_minTargets(minTargets) {}
    void OnClientData(const DoroClientData& data) override {
        if (data.event != DORO_EVENT_TRACKER_DATA) return;
        const TrackerData& frame = data.trackerData;
        if (frame.seqnumber < 0 || frame.seqnumber > 31) ++m_badNumbers;
        ++m_frames;
        if (static_cast<long>(frame.target_poses.size()) >= m_minTargets) ++m_full;
    }
    long frames() const { return m_frames; }
    long full() const { return m_full; }
    long badNumbers() const { return m_badNumbers; }

private:
    long m_minTargets;
    long m_frames = 0;
    long m_full = 0;
    long m_badNumbers = 0;
};

// Connects as the client's pool does, one object per attempt, until the
// server has made its segments and answers, or until the channel is found
// held by another client (`refusal` then says so).
std::unique_ptr<DoroClientThread> Connect(const std::string& suffix, Clock::time_point deadline,
                                          int& error, std::string& refusal) {
    DoroClientTimeouts timeouts;
    timeouts.reply = 3.0;
    while (Clock::now() < deadline) {
        auto unit = std::make_unique<DoroClientThread>(suffix, timeouts);
        error = 0;
        unit->Connect("127.0.0.1", 0, 0, nullptr, &error);
        if (error == 0) return unit;
        refusal = unit->ClaimRefusal("the channel with suffix \"" + suffix + "\"");
        if (!refusal.empty()) return nullptr;
        if (unit->IsConnected()) unit->Disconnect();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::cout << kUsage;
        return 0;
    }
    Options options;
    if (!ParseOptions(args, options)) {
        std::cerr << kUsage;
        return 2;
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(options.timeout);
    int error = -1;
    std::string refusal;
    std::unique_ptr<DoroClientThread> unit = Connect(options.suffix, deadline, error, refusal);
    if (!refusal.empty()) {
        std::cerr << "zav-shm-probe: " << refusal << "\n";
        return 1;
    }
    if (!unit) {
        std::cerr << "zav-shm-probe: no connection to the channel with suffix \"" << options.suffix
                  << "\" (last error " << error << ")\n";
        return 1;
    }
    FrameCounter counter(options.minTargets);
    unit->AddListener(&counter);
    unit->StartThread();
    while (counter.full() < options.frames && Clock::now() < deadline && unit->IsRunning()) {
        unit->PollData();
        unit->DispatchData();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    unit->StopThread();
    unit->Join();
    unit->Disconnect();
    unit->RemoveListener(&counter);

    std::cout << "zav-shm-probe: " << counter.frames() << " frames, " << counter.full()
              << " with at least " << options.minTargets << " targets (peer version "
              << unit->PeerVersion() << ")\n";
    if (counter.badNumbers() != 0) {
        std::cerr << "zav-shm-probe: " << counter.badNumbers()
                  << " frames with a sequence number outside 0 to 31\n";
        return 1;
    }
    if (counter.full() < options.frames) {
        std::cerr << "zav-shm-probe: expected " << options.frames << " frames with at least "
                  << options.minTargets << " targets within " << options.timeout << " s\n";
        return 1;
    }
    return 0;
}
