// The VRPN output's cost per frame with two connected clients and 4
// targets: the reports queued and sent to both clients. Once running, no
// allocation per frame: "allocations/frame" must read 0 (counted where the
// build allows replacing operator new). Target: under 30 us per frame.
//
// The server listens on a free loopback port; two reader threads drain the
// clients' sockets.

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "AllocationCounter.h"
#include "outputs/VRPNOutput.h"
#include "outputs/VRPNTestClient.h"
#include "protocol/TrackerData.h"

namespace {

TrackerData Frame(int targets) {
    TrackerData frame;
    for (int t = 0; t < targets; ++t) {
        DevicePose pose;
        pose.name = "target" + std::to_string(t);
        pose.id = t;
        pose.transformation_matrix(0, 1) = -1.0f;
        pose.transformation_matrix(1, 0) = 1.0f;
        pose.transformation_matrix(0, 0) = 0.0f;
        pose.transformation_matrix(1, 1) = 0.0f;
        pose.transformation_matrix(0, 3) = 0.1f * static_cast<float>(t);
        frame.target_poses.push_back(pose);
    }
    return frame;
}

void BM_VRPNFramePerClients(benchmark::State& state) {
    VRPNOutput& output = VRPNOutput::Instance();
    output.SetMessageBox([](const std::string&, const std::string&) { std::abort(); });
    output.Start(0);
    const int clientCount = static_cast<int>(state.range(1));
    std::vector<std::unique_ptr<zavtest::VRPNTestClient>> clients;
    for (int i = 0; i < clientCount; ++i) {
        clients.push_back(std::make_unique<zavtest::VRPNTestClient>(
            zavtest::VRPNTestClient::Connect(output.GetPort())));
        if (!clients.back()->Handshake()) std::abort();
    }
    while (output.GetClients().size() < static_cast<std::size_t>(clientCount))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    std::atomic<bool> stop{false};
    // The readers' buffers are made here, so that the count below holds
    // the output's allocations only.
    std::vector<std::vector<char>> buffers(clients.size(), std::vector<char>(1 << 16));
    std::vector<std::thread> readers;
    readers.reserve(clients.size());
    for (std::size_t i = 0; i < clients.size(); ++i) {
        readers.emplace_back([&stop, &buffer = buffers[i], socket = clients[i]->Socket()] {
            while (!stop) {
                pollfd p{socket, POLLIN, 0};
                if (poll(&p, 1, 10) > 0 && recv(socket, buffer.data(), buffer.size(), 0) <= 0)
                    return;
            }
        });
    }

    const TrackerData frame = Frame(static_cast<int>(state.range(0)));
    output.Update(frame);
    const long before = zavbench::AllocationCount();
    for (auto _ : state) output.Update(frame);
    state.counters["allocations/frame"] =
        benchmark::Counter(static_cast<double>(zavbench::AllocationCount() - before) /
                           static_cast<double>(state.iterations()));

    output.Stop();
    stop = true;
    for (auto& reader : readers) reader.join();
}
BENCHMARK(BM_VRPNFramePerClients)->Args({4, 2})->Args({4, 0})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
