// zav-pool-probe: the client's tracker interface against a running
// zav-server. Connects, starts the pool, prints one line per frame from a
// listener, and ends when the unit is disconnected (for example because the
// server was killed), after the given number of seconds, or on SIGINT.
//
//   zav-pool-probe [--address TEXT] [--suffix SUFFIX] [--seconds N]
//
// The suffix selects the shared-memory channel as the server's
// ZAV_SHM_SUFFIX does (taken from that variable when not given).

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "pool/DoroPool.h"
#include "pool/IDoroClientListener.h"
#include "pool/UnitRefusalReason.h"

namespace {

std::atomic<bool> g_interrupted{false};

void OnSignal(int) {
    g_interrupted = true;
}

// Prints frames and unit events; notes the disconnection.
class PrintingListener : public IDoroClientListener {
public:
    void OnTrackerData(std::uint32_t unitId, const TrackerData& data) override {
        Print("frame unit " + std::to_string(unitId) + " seq " + std::to_string(data.seqnumber) +
              " targets " + std::to_string(data.target_poses.size()) + " points " +
              std::to_string(data.data_points.size()));
    }
    void OnTrainerData(std::uint32_t unitId, const TrainerData& data) override {
        Print("trainer frame unit " + std::to_string(unitId) + " seq " +
              std::to_string(data.seqnumber));
    }
    void OnImageData(std::uint32_t unitId, const ImageData& data) override {
        Print("image frame unit " + std::to_string(unitId) + " seq " +
              std::to_string(data.seqnumber));
    }
    void OnUnitChanged(std::uint32_t unitId) override {
        Print("unit changed " + std::to_string(unitId));
    }
    void OnUnitDisconnected(std::uint32_t unitId, const std::string& name,
                            const std::string& address) override {
        Print("unit disconnected " + std::to_string(unitId) + " name \"" + name + "\" address \"" +
              address + "\"");
        disconnected = true;
    }

    std::atomic<bool> disconnected{false};

private:
    void Print(const std::string& line) {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::cout << line << std::endl;
    }
    std::mutex m_mutex;
};

struct Options {
    std::string address = "local";
    std::string suffix;
    double seconds = 0.0;  // 0: until the unit is disconnected
};

bool ParseOptions(int argc, char** argv, Options& options) {
    if (const char* suffix = std::getenv("ZAV_SHM_SUFFIX")) options.suffix = suffix;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) return false;
        const std::string value = argv[++i];
        if (option == "--address") {
            options.address = value;
        } else if (option == "--suffix") {
            options.suffix = value;
        } else if (option == "--seconds") {
            try {
                options.seconds = std::stod(value);
            } catch (const std::exception&) {
                return false;
            }
            if (!(options.seconds >= 0.0)) return false;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::cerr << "usage: zav-pool-probe [--address TEXT] [--suffix SUFFIX] [--seconds N]"
                  << std::endl;
        return 2;
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);

    std::unique_ptr<ZAVInterface> pool(
        new DoroPool(std::make_shared<DoroSuffixUnitFactory>(options.suffix)));
    PrintingListener listener;
    pool->AddListener(&listener);

    std::atomic<int> cancel{0};
    int error = 0;
    const std::uint32_t unitId = pool->Connect(options.address, &cancel, &error);
    if (unitId == 0) {
        // Another client process's hold of the channel is said with its
        // holder.
        const std::string reason = TakeUnitRefusalReason(kNoUnit);
        std::cout << "connect failed, error " << error << (reason.empty() ? "" : ": ") << reason
                  << std::endl;
        return 1;
    }
    std::cout << "connected unit " << unitId << std::endl;
    pool->Start();
    std::cout << "started" << std::endl;

    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(options.seconds));
    while (!g_interrupted && !listener.disconnected) {
        if (options.seconds > 0.0 && std::chrono::steady_clock::now() >= end) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pool->RemoveListener(&listener);
    pool.reset();
    std::cout << "done" << std::endl;
    return 0;
}
