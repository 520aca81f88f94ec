#pragma once
// The zav-server program in a process of its own over the simulated camera,
// with HOME in a temporary folder and a test suffix on the segment names, for
// tests in which this process is the client.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "simcam/RigFixture.h"
#include "simcam/SimCamFixture.h"
#include "support/SpawnProgram.h"

namespace zavtest {

// $HOME/.zavkesa prepared for the grabber "simcam": the plug-in list, the
// cameras' calibration files and a scene of one still target at 60 Hz.
class ZavServerHome {
public:
    ZavServerHome() {
        std::filesystem::create_directory(folder());
        simfixture::WriteCalibrations(rigfixture::MakeStereoRig(), folder());
        const std::string scene =
            "<pacing>realtime</pacing><seed>5</seed><framerates>60 250</framerates>"
            "<framerate>60</framerate><target><id>1</id>"
            "<marker>0 0 0</marker><marker>0.06 0 0</marker><marker>0 0.045 0</marker>"
            "<marker>-0.03 -0.02 0.05</marker>"
            "<position>-0.15 0 1.4</position></target>";
        simfixture::WriteFile(
            folder() + "/simcam.xml",
            simfixture::PluginList(
                {simfixture::CameraSettings({"cam0", "cam1"}, folder()) + scene}));
    }
    const std::string& home() const { return m_dir.path(); }
    std::string folder() const { return m_dir.path() + "/.zavkesa"; }

private:
    TempDir m_dir;
};

// The server program; killed and reaped at scope end if it still runs.
// `environment` adds variables to the server's (the test-only stop after a
// chosen command, say).
class ZavServerProcess {
public:
    using Environment = std::vector<std::pair<std::string, std::string>>;

    ZavServerProcess(const ZavServerHome& home, const std::string& suffix,
                     const Environment& environment = {})
        : m_out(home.home() + "/server.out") {
        Environment set{{"HOME", home.home()}, {"ZAV_SHM_SUFFIX", suffix}};
        set.insert(set.end(), environment.begin(), environment.end());
        m_pid =
            SpawnProgram(ZAV_SERVER_PROGRAM, {"simcam"}, ChildEnvironment(set, {}), {m_out, false});
        if (m_pid < 0) {
            std::fprintf(stderr, "zav-server could not be started: %s\n", std::strerror(errno));
        }
    }
    ~ZavServerProcess() { Kill(); }
    ZavServerProcess(const ZavServerProcess&) = delete;
    ZavServerProcess& operator=(const ZavServerProcess&) = delete;

    // Kills the process at once (its segments stay behind) and reaps it.
    void Kill() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = 0;
    }
    // Asks the process to end as a user would (SIGTERM), so that it removes
    // its segments, and reaps it.
    void Stop() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
        m_pid = 0;
    }
    // Sends `signal` (SIGSTOP, SIGCONT) to the running process.
    void Signal(int signal) const {
        if (m_pid > 0) kill(m_pid, signal);
    }
    // Whether the process is stopped (by SIGSTOP, its own included).
    bool Stopped() const { return m_pid > 0 && ProcessState(m_pid) == 'T'; }
    std::string Output() const { return ReadFile(m_out); }
    // The process id while it runs (0 after Kill or Stop).
    pid_t Pid() const { return m_pid > 0 ? m_pid : 0; }

private:
    pid_t m_pid = -1;
    std::string m_out;
};

}  // namespace zavtest
