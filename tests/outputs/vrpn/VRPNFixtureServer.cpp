// A VRPN output in a process of its own, for the outside client under
// tests/outputs: starts the output on 127.0.0.1, feeds it scripted frames
// and reports on stdout, one line each:
//   port <n>             the server listens (n: its port)
//   box <title>|<text>   the output's message box
//   running <0|1>        after the start
//   clients <a,b,...>    whenever the client list changes
// It stops the output and exits when its stdin closes.
//
// Usage: vrpn_fixture_server <port> <frames>
//   port: 0 picks a free one;
//   frames: "targets" (100 Hz, three targets of which two share id 7),
//           "empty" (100 Hz, no targets), "none" (no frames at all).

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "outputs/VRPNOutput.h"
#include "protocol/TrackerData.h"

namespace {

DevicePose Target(int id, float x, float y, float z, const float rotation[9]) {
    DevicePose pose;
    pose.id = id;
    pose.name = "target" + std::to_string(id);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) pose.transformation_matrix(r, c) = rotation[3 * r + c];
    pose.transformation_matrix(0, 3) = x;
    pose.transformation_matrix(1, 3) = y;
    pose.transformation_matrix(2, 3) = z;
    return pose;
}

// The truth the outside client checks against.
TrackerData TargetsFrame() {
    const float aboutZ90[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const float aboutX180[9] = {1, 0, 0, 0, -1, 0, 0, 0, -1};
    TrackerData frame;
    frame.timestamp = 12.5;
    frame.target_poses.push_back(Target(7, 0.1f, -0.2f, 0.3f, aboutZ90));
    frame.target_poses.push_back(Target(7, 1.0f, 2.0f, 3.0f, identity));
    frame.target_poses.push_back(Target(3, -0.5f, 0.25f, 1.5f, aboutX180));
    return frame;
}

void Print(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: vrpn_fixture_server <port> <targets|empty|none>\n", stderr);
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const std::string mode = argv[2];

    VRPNOutput& output = VRPNOutput::Instance();
    output.SetMessageBox([](const std::string& title, const std::string& text) {
        Print("box " + title + "|" + text);
    });
    output.Start(port);
    const bool running = output.IsRunning();
    if (running) Print("port " + std::to_string(output.GetPort()));
    Print(std::string("running ") + (running ? "1" : "0"));

    std::atomic<bool> stop{false};
    std::thread frames([&] {
        if (mode == "none") return;
        const TrackerData frame = mode == "targets" ? TargetsFrame() : TrackerData();
        while (!stop) {
            output.Update(frame);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });

    std::string last = "-";
    for (;;) {
        pollfd in{0, POLLIN, 0};
        if (poll(&in, 1, 20) > 0) {
            char buffer[64];
            if (read(0, buffer, sizeof buffer) <= 0) break;
        }
        std::string clients;
        for (const std::string& name : output.GetClients())
            clients += (clients.empty() ? "" : ",") + name;
        if (clients != last) Print("clients " + clients);
        last = clients;
    }
    stop = true;
    frames.join();
    output.Stop();
    return 0;
}
