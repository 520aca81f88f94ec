// zav-client end to end with a simulated unit whose tracking server has no
// calibration files: the simulated cameras read their calibration from a
// folder of their own, so the server reports both cameras as uncalibrated
// and the client installs the files at start, silently, as the command line
// asks ("-i path -p DIR", or "-i download" from a server on 127.0.0.1). The
// client runs in a process of its own under the virtual X server with a
// temporary HOME; its message boxes are written to a file.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LocalHttpServer.h"
#include "TestSupport.h"
#include "ZavServerTestSupport.h"
#include "connection/ZavServerProcess.h"
#include "remote/ShmTestSupport.h"
#include "support/GuiTestSupport.h"
#include "support/StillScene.h"

namespace {

// One run of zav-client with its own HOME, output-block keys far from the
// product's and the server's segment suffix.
class CalibratingClient {
public:
    CalibratingClient(const std::string& home, const std::string& suffix,
                      const std::vector<std::string>& args)
        : m_home(home) {
        const std::string block = std::to_string(m_blockKey);
        const std::string semaphore = std::to_string(m_blockKey + 1);
        m_pid = zavtest::ClientLaunch(home, suffix, block, semaphore, args).Spawn();
    }
    ~CalibratingClient() {
        Stop();
        zavtest::RemoveClientLeftovers(m_blockKey, m_blockKey + 1);
    }
    CalibratingClient(const CalibratingClient&) = delete;
    CalibratingClient& operator=(const CalibratingClient&) = delete;

    bool Running() { return m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) == 0; }
    // Interrupts the client and waits for its end; the exit code, or -1.
    int Stop() {
        if (m_pid <= 0) return -1;
        kill(m_pid, SIGINT);
        int status = 0;
        const bool ended =
            zavtest::PollUntil([&] { return waitpid(m_pid, &status, WNOHANG) == m_pid; }, 60.0);
        if (!ended) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
        }
        m_pid = 0;
        return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string Output() const { return zavtest::ReadFile(m_home + "/client.out"); }
    std::string Boxes() const { return zavtest::ReadFile(m_home + "/boxes.txt"); }

private:
    const int m_blockKey =
        zavtest::NoteRunKey(0x5B000000 + static_cast<int>(getpid() % 0xFFFF) * 4);
    std::string m_home;
    pid_t m_pid = -1;
};

class CalibrationZavServerTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr)
            << "zav-client needs an X display: run the tests under xvfb-run";
        // The rig's calibration files move from the server's folder into a
        // folder of their own, which the simulated cameras read.
        std::filesystem::create_directory(m_rig);
        for (const char* name : {"kesa_cam0.cam", "kesa_cam1.cam"}) {
            std::filesystem::rename(m_home.folder() + "/" + name, m_rig + "/" + name);
            m_server.Put(std::string("/cal/") + name, zavtest::ReadFile(m_rig + "/" + name));
        }
        simfixture::WriteFile(
            m_home.folder() + "/simcam.xml",
            simfixture::PluginList(
                {simfixture::CameraSettings({"cam0", "cam1"}, m_rig) + stillscene::SceneXml()}));
        zavtest::WriteFile(m_home.folder() + "/zavclient.ini",
                           "[Settings]\nSetupComplete = 1\nUsedReferenceDevice = -99\n");
    }

    // Both calibration files arrived in the server's folder as they are in the rig.
    bool Installed() const {
        for (const char* name : {"/kesa_cam0.cam", "/kesa_cam1.cam"}) {
            const std::string installed = m_home.folder() + name;
            if (!std::filesystem::exists(installed) ||
                zavtest::ReadFile(installed) != zavtest::ReadFile(m_rig + name))
                return false;
        }
        return true;
    }

    zavtest::ShmNames m_names;
    zavtest::ZavServerHome m_home;
    std::string m_rig = m_home.home() + "/rig";
    zavtest::LocalHttpServer m_server;
};

TEST_F(CalibrationZavServerTest, CommandLineInstallsTheMissingFilesSilently) {
    const struct {
        const char* name;
        std::vector<std::string> args;
    } cases[] = {
        {"folder", {"-i", "path", "-p", m_rig}},
        {"download", {"-i", "download"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* name : {"/kesa_cam0.cam", "/kesa_cam1.cam"})
            std::filesystem::remove(m_home.folder() + name);
        std::filesystem::remove(m_home.home() + "/boxes.txt");
        const std::size_t requests = m_server.Requests().size();
        zavtest::ScopedEnv location("ZAV_CLIENT_CALIBRATION_URL", m_server.Url("/cal"));
        zavtest::ZavServerProcess server(m_home, m_names.suffix());
        CalibratingClient client(m_home.home(), m_names.suffix(), c.args);

        ASSERT_TRUE(zavtest::PollUntil([&] { return Installed() || !client.Running(); }, 90.0));
        EXPECT_TRUE(Installed()) << client.Output() << server.Output();
        // No question, and the client goes on running with its unit.
        EXPECT_TRUE(client.Running()) << client.Output();
        EXPECT_EQ(std::string::npos, client.Boxes().find("ZAV Initialization")) << client.Boxes();
        EXPECT_EQ(c.args[1] == "download" ? 2u : 0u, m_server.Requests().size() - requests);
        EXPECT_EQ(0, client.Stop()) << client.Output();
        server.Kill();
    }
}

}  // namespace
