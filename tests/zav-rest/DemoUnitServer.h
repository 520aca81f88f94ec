#pragma once
// zav-rest on the demo unit that simcam-demo writes (a simulated stereo
// unit with targets in motion), in a home folder of its own, as the main
// job runs it: the tests that drive the real program over the network.

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <utility>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>

#include <gtest/gtest.h>

#include "ProgramSpawn.h"
#include "TestSupport.h"
#include "rest/RestTestClient.h"

namespace resttest {

class DemoUnitServer {
public:
    DemoUnitServer(const DemoUnitServer&) = delete;
    DemoUnitServer& operator=(const DemoUnitServer&) = delete;
    // Logs: the server's standard output and error, files in the home folder.
    DemoUnitServer(std::string outName, std::string errName)
        : m_outName(std::move(outName)), m_errName(std::move(errName)) {}
    ~DemoUnitServer() { Stop(); }

    // Writes the demo unit with `targets` targets into the home folder and
    // starts zav-rest on a free loopback port. Fails the test (without
    // waiting for the server to answer) when the demo cannot be written.
    void Start(int targets) {
        const std::string folder = home.path() + "/.zavkesa";
        const pid_t demo =
            Spawn({ZAV_SIMCAM_DEMO, "--out", folder, "--targets", std::to_string(targets)},
                  home.path(), home.file("demo-out.txt"), home.file("demo-err.txt"));
        ASSERT_GT(demo, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(demo, &status, 0), demo);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << zavtest::ReadFile(home.file("demo-err.txt"));
        {
            // A free port, taken and given back.
            Poco::Net::ServerSocket probe(Poco::Net::SocketAddress("127.0.0.1", 0));
            port = probe.address().port();
        }
        m_pid =
            Spawn({ZAV_REST_PROGRAM, "-a", "127.0.0.1", "-p", std::to_string(port), "-g", "simcam"},
                  home.path(), home.file(m_outName), home.file(m_errName));
        ASSERT_GT(m_pid, 0);
    }

    // Ends the server as Ctrl-C would, and kills it when it hangs.
    void Stop() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGINT);
        using namespace std::chrono_literals;
        if (!zavtest::PollUntil([&] { return ::waitpid(m_pid, nullptr, WNOHANG) == m_pid; }, 20.0,
                                20ms)) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        m_pid = -1;
    }

    pid_t Pid() const { return m_pid; }
    std::string OutPath() const { return home.file(m_outName); }
    // The server's standard output and error so far.
    std::string Output() const {
        return zavtest::ReadFile(home.file(m_outName)) + zavtest::ReadFile(home.file(m_errName));
    }

    zavtest::TempDir home;
    unsigned short port = 0;

private:
    std::string m_outName;
    std::string m_errName;
    pid_t m_pid = -1;
};

// The target poses of a single measurement; null when the answer holds none.
inline Poco::JSON::Array::Ptr TargetPoses(unsigned short port) {
    const Reply reply = Get(port, "/ZAVapi/GetSingleMeasurement");
    const auto data = reply.Json() ? reply.Json()->getObject("TrackerData") : nullptr;
    return data ? data->getArray("TargetPoses") : nullptr;
}

}  // namespace resttest
