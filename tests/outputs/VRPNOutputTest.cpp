// The VRPN output's lifecycle and its clients: a port that cannot be
// listened on, a configuration file, the interface address, serving while
// no frames arrive, client names per connection, log requests and the
// UDP request's call back.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "VRPNLockProbe.h"
#include "VRPNTestClient.h"
#include "base/FileChoosers.h"
#include "connection/NetworkInterfaceList.h"
#include "outputs/VRPNConfigFileChooser.h"
#include "outputs/VRPNOutput.h"
#include "outputs/vrpn/VRPNWire.h"
#include "protocol/TrackerData.h"

namespace {

using zavtest::VRPNTestClient;

// Waits (with a generous deadline) until the output's client list is `want`.
bool WaitClients(const std::vector<std::string>& want) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(zavtest::kWaitMs);
    while (std::chrono::steady_clock::now() < end) {
        if (VRPNOutput::Instance().GetClients() == want) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

class VRPNOutputTest : public ::testing::Test {
protected:
    struct Box {
        std::string title;
        std::string text;
        bool lockFree = false;
    };

    void SetUp() override {
        VRPNOutput& output = VRPNOutput::Instance();
        output.SetInterface("127.0.0.1");
        output.SetConfigFile("");
        output.SetConfigFileEnabled(false);
        output.SetMessageBox([this](const std::string& title, const std::string& text) {
            boxes.push_back({title, text, zavtest::VRPNOutputLockIsFree()});
        });
    }
    void TearDown() override {
        VRPNOutput::Instance().Stop();
        VRPNOutput::Instance().SetMessageBox(nullptr);
    }

    // Connects a client from `source` to the running output.
    std::unique_ptr<VRPNTestClient> Join(const std::string& source) {
        auto client = std::make_unique<VRPNTestClient>(
            VRPNTestClient::Connect(VRPNOutput::Instance().GetPort(), source));
        EXPECT_GE(client->Socket(), 0);
        EXPECT_TRUE(client->Handshake());
        return client;
    }

    std::vector<Box> boxes;
};

TEST_F(VRPNOutputTest, StartFailuresAreReportedAfterTheLockAndLeaveItStopped) {
    const int busy = zavtest::ListenOn("127.0.0.1", 0);
    ASSERT_GE(busy, 0);
    struct Case {
        const char* what;
        int port;
        const char* configFile;
    };
    const Case cases[] = {
        {"a port another socket listens on", zavtest::PortOf(busy), ""},
        {"a configuration file to serve", 0, "/tmp/devices.cfg"},
    };
    for (const Case& c : cases) {
        boxes.clear();
        VRPNOutput::Instance().SetConfigFile(c.configFile);
        VRPNOutput::Instance().SetConfigFileEnabled(*c.configFile != '\0');
        VRPNOutput::Instance().Start(c.port);
        EXPECT_FALSE(VRPNOutput::Instance().IsRunning()) << c.what;
        EXPECT_EQ(VRPNOutput::kDefaultPort, VRPNOutput::Instance().GetPort()) << c.what;
        ASSERT_EQ(1u, boxes.size()) << c.what;
        EXPECT_EQ("VRPN initialization error", boxes[0].title);
        EXPECT_EQ("Cannot initialize VRPN with the current settings.", boxes[0].text);
        EXPECT_TRUE(boxes[0].lockFree) << c.what;
    }
    close(busy);
    // With the flag off the file is not used and the start succeeds.
    VRPNOutput::Instance().SetConfigFileEnabled(false);
    boxes.clear();
    VRPNOutput::Instance().Start(0);
    EXPECT_TRUE(VRPNOutput::Instance().IsRunning());
    EXPECT_TRUE(boxes.empty());
}

TEST_F(VRPNOutputTest, InterfaceTakesOnlyALocalAddress) {
    VRPNOutput& output = VRPNOutput::Instance();
    EXPECT_EQ("127.0.0.1", output.GetInterface());
    // An index (as an old setting may hold) or a foreign address changes
    // nothing: the server stays on loopback.
    for (const char* text : {"0", "1", "2", "203.0.113.7", "", "127.0.0.1 eth0"}) {
        output.SetInterface(text);
        EXPECT_EQ("127.0.0.1", output.GetInterface()) << text;
    }
    for (const NetworkInterfaceInfo& entry : NetworkInterfaceList::Instance().GetInterfaces()) {
        output.SetInterface(entry.address);
        EXPECT_EQ(entry.address, output.GetInterface());
    }
}

TEST_F(VRPNOutputTest, ServedWhileNoFramesArrive) {
    VRPNOutput::Instance().Start(0);
    ASSERT_TRUE(VRPNOutput::Instance().IsRunning());
    auto client = Join("127.0.0.1");
    EXPECT_TRUE(client->Ping());
    EXPECT_TRUE(WaitClients({"127.0.0.1"}));
    // A stop drops the client.
    VRPNOutput::Instance().Stop();
    EXPECT_TRUE(client->WaitClosed());
    EXPECT_TRUE(VRPNOutput::Instance().GetClients().empty());
}

TEST_F(VRPNOutputTest, EachDisconnectRemovesItsOwnName) {
    VRPNOutput::Instance().Start(0);
    auto a = Join("127.0.0.2");
    ASSERT_TRUE(WaitClients({"127.0.0.2"}));
    auto b = Join("127.0.0.3");
    ASSERT_TRUE(WaitClients({"127.0.0.2", "127.0.0.3"}));
    a->Close();
    EXPECT_TRUE(WaitClients({"127.0.0.3"}));
    auto c = Join("127.0.0.4");
    ASSERT_TRUE(WaitClients({"127.0.0.3", "127.0.0.4"}));
    b->Close();
    EXPECT_TRUE(WaitClients({"127.0.0.4"}));
    EXPECT_TRUE(c->Ping());
}

TEST_F(VRPNOutputTest, LogRequestsFromClientsCreateNoFile) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        ("vrpn-log-" + zavtest::RunTag() + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::string local = (folder / "local.vrpn").string();
    const std::string remote = (folder / "remote.vrpn").string();
    // Payload: the two file names' lengths, then the names with their zero
    // bytes; the sender field carries the log mode (both directions).
    std::vector<std::uint8_t> payload(8);
    vrpnwire::PutU32(payload.data(), static_cast<std::uint32_t>(local.size()));
    vrpnwire::PutU32(payload.data() + 4, static_cast<std::uint32_t>(remote.size()));
    payload.insert(payload.end(), local.begin(), local.end());
    payload.push_back(0);
    payload.insert(payload.end(), remote.begin(), remote.end());
    payload.push_back(0);

    VRPNOutput::Instance().Start(0);
    auto client = Join("127.0.0.1");
    ASSERT_TRUE(client->SendMessage(3, vrpnwire::kLogDescription, payload));
    // The pong comes after the log request was handled.
    EXPECT_TRUE(client->Ping());
    VRPNOutput::Instance().Stop();
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    std::filesystem::remove_all(folder);
}

TEST_F(VRPNOutputTest, ClientThatStopsReadingIsDroppedAndOthersGoOn) {
    VRPNOutput::Instance().Start(0);
    auto reader = Join("127.0.0.2");
    auto stalled = Join("127.0.0.3");
    ASSERT_TRUE(WaitClients({"127.0.0.2", "127.0.0.3"}));
    std::atomic<bool> stop{false};
    std::thread drain([&] {
        std::vector<char> buffer(1 << 16);
        while (!stop)
            if (zavtest::Readable(reader->Socket(), 10) &&
                recv(reader->Socket(), buffer.data(), buffer.size(), 0) <= 0)
                return;
    });
    TrackerData frame;
    frame.target_poses.resize(4);
    // Frames until the stalled client's backlog passes the limit and it is
    // let go (the socket buffers take a few megabytes first).
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(zavtest::kWaitMs);
    bool dropped = false;
    while (!dropped && std::chrono::steady_clock::now() < end) {
        for (int i = 0; i < 200; ++i) VRPNOutput::Instance().Update(frame);
        dropped = VRPNOutput::Instance().GetClients() == std::vector<std::string>{"127.0.0.2"};
    }
    stop = true;
    drain.join();
    EXPECT_TRUE(dropped);
    // The reader (whose stream the drain read raw) still gets the frames.
    VRPNOutput::Instance().Update(frame);
    EXPECT_TRUE(zavtest::Readable(reader->Socket(), zavtest::kWaitMs));
    EXPECT_EQ(std::vector<std::string>{"127.0.0.2"}, VRPNOutput::Instance().GetClients());
}

TEST_F(VRPNOutputTest, ConfigFileChooserStoresItsAnswerEvenWhenCancelled) {
    zavclient::FileChooserRequest asked;
    std::string answer = "/data/devices.cfg";
    zavclient::SetFileChooserResponder([&](const zavclient::FileChooserRequest& request) {
        asked = request;
        return zavclient::FileChooserAnswer{answer, ""};
    });
    VRPNOutput& output = VRPNOutput::Instance();
    EXPECT_EQ("/data/devices.cfg", ChooseVRPNConfigFile(output));
    EXPECT_EQ("/data/devices.cfg", output.GetConfigFile());
    EXPECT_EQ("Choose VRPN configuration", asked.title);
    EXPECT_EQ(std::vector<std::string>{"*.cfg"}, asked.patterns);
    EXPECT_TRUE(asked.save);
    answer.clear();
    EXPECT_EQ("", ChooseVRPNConfigFile(output));
    EXPECT_EQ("", output.GetConfigFile());
    zavclient::SetFileChooserResponder(nullptr);
}

// Sends a UDP request from 127.0.0.1 to the server.
void Request(const std::string& text) {
    const int udp = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in from = zavtest::Address("127.0.0.1", 0);
    bind(udp, reinterpret_cast<sockaddr*>(&from), sizeof from);
    sockaddr_in to = zavtest::Address("127.0.0.1", VRPNOutput::Instance().GetPort());
    sendto(udp, text.c_str(), text.size() + 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    close(udp);
}

TEST_F(VRPNOutputTest, UdpRequestIsAnsweredOnlyAtItsSender) {
    VRPNOutput::Instance().Start(0);
    // Two listeners on one port: the request's sender, and the host its
    // text names.
    const int sender = zavtest::ListenOn("127.0.0.1", 0);
    ASSERT_GE(sender, 0);
    const int port = zavtest::PortOf(sender);
    const int named = zavtest::ListenOn("127.0.0.5", port);
    ASSERT_GE(named, 0);
    // Privileged ports are never called (tried only where the test may
    // listen on one).
    const int privileged = zavtest::ListenOn("127.0.0.1", 1023);

    Request("127.0.0.1 1023");
    Request("127.0.0.1 not-a-port");
    Request("127.0.0.5 " + std::to_string(port));
    // Requests are handled in order: once the call arrives, the ones before
    // it were turned down.
    ASSERT_TRUE(zavtest::Readable(sender, zavtest::kWaitMs));
    VRPNTestClient client(accept(sender, nullptr, nullptr));
    EXPECT_TRUE(client.Handshake());
    EXPECT_TRUE(client.Ping());
    EXPECT_FALSE(zavtest::Readable(named, 0));
    if (privileged >= 0) {
        EXPECT_FALSE(zavtest::Readable(privileged, 0));
    }
    // Repeated requests of a client that is in already make no second call.
    Request("127.0.0.1 " + std::to_string(port));
    EXPECT_TRUE(client.Ping());
    EXPECT_TRUE(WaitClients({"127.0.0.1"}));
    EXPECT_FALSE(zavtest::Readable(sender, 0));
    close(sender);
    close(named);
    if (privileged >= 0) close(privileged);
}

TEST_F(VRPNOutputTest, FramesBecomeOneReportPerTarget) {
    VRPNOutput::Instance().Start(0);
    auto client = Join("127.0.0.1");
    ASSERT_TRUE(WaitClients({"127.0.0.1"}));
    TrackerData frame;
    for (int id : {4, 4, 9}) {
        DevicePose pose;
        pose.id = id;
        pose.transformation_matrix(0, 3) = static_cast<float>(id) * 0.25f;
        frame.target_poses.push_back(pose);
    }
    VRPNOutput::Instance().Update(TrackerData());  // no targets: no report
    VRPNOutput::Instance().Update(frame);
    std::vector<int> sensors;
    VRPNTestClient::Message m;
    while (sensors.size() < 3 && client->Next(m)) {
        if (m.type != vrpnwire::kPositionType) continue;
        EXPECT_EQ("zavtrack0", m.sender);
        ASSERT_EQ(vrpnwire::kPositionReportSize, m.payload.size());
        const int sensor = static_cast<int>(vrpnwire::GetU32(m.payload.data()));
        sensors.push_back(sensor);
        EXPECT_DOUBLE_EQ(sensor * 0.25, vrpnwire::GetF64(m.payload.data() + 8));
        EXPECT_DOUBLE_EQ(1.0, vrpnwire::GetF64(m.payload.data() + 56));  // w
    }
    EXPECT_EQ((std::vector<int>{4, 4, 9}), sensors);
}

// A frame that the client took longer ago than the bound (it stopped
// between taking the frame and reporting it) carries poses that are not
// current: it is not reported, and the frames after it are.
TEST_F(VRPNOutputTest, FrameTakenLongerAgoThanTheBoundIsNotReported) {
    VRPNOutput::Instance().Start(0);
    auto client = Join("127.0.0.1");
    ASSERT_TRUE(WaitClients({"127.0.0.1"}));
    using std::chrono::milliseconds;
    const milliseconds ages[] = {milliseconds(0), FrameAge::kCurrentFor - milliseconds(500),
                                 FrameAge::kCurrentFor + milliseconds(100), milliseconds(7500),
                                 milliseconds(0)};
    TrackerData frame;
    frame.target_poses.resize(1);
    for (std::size_t i = 0; i < std::size(ages); ++i) {
        frame.target_poses[0].id = static_cast<int>(i);
        VRPNOutput::Instance().Update(frame, FrameAge::Clock::now() - ages[i]);
    }
    std::vector<int> sensors;
    VRPNTestClient::Message m;
    while ((sensors.empty() || sensors.back() != 4) && client->Next(m))
        if (m.type == vrpnwire::kPositionType)
            sensors.push_back(static_cast<int>(vrpnwire::GetU32(m.payload.data())));
    EXPECT_EQ((std::vector<int>{0, 1, 4}), sensors);
}

TEST_F(VRPNOutputTest, MalformedStreamDropsOnlyThatClient) {
    VRPNOutput::Instance().Start(0);
    auto good = Join("127.0.0.2");
    auto bad = Join("127.0.0.3");
    ASSERT_TRUE(WaitClients({"127.0.0.2", "127.0.0.3"}));
    // A header whose length is below the header's own size.
    const std::uint8_t header[24] = {0, 0, 0, 3};
    ASSERT_EQ(24, send(bad->Socket(), header, sizeof header, MSG_NOSIGNAL));
    EXPECT_TRUE(bad->WaitClosed());
    EXPECT_TRUE(WaitClients({"127.0.0.2"}));
    EXPECT_TRUE(good->Ping());
    // A wrong cookie is turned away.
    VRPNTestClient stranger(VRPNTestClient::Connect(VRPNOutput::Instance().GetPort()));
    const char http[24] = "GET / HTTP/1.1\r\n\r\n";
    ASSERT_EQ(24, send(stranger.Socket(), http, sizeof http, MSG_NOSIGNAL));
    EXPECT_TRUE(stranger.WaitClosed());
    EXPECT_TRUE(WaitClients({"127.0.0.2"}));
}

}  // namespace
