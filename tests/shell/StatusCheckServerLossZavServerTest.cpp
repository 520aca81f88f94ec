// The start-up's connection of the local unit when its server goes away
// during the status check that follows the connect: this process is the
// client (its own tracker pool, the real connection code and windows)
// against zav-server on the simulated camera (run under a virtual X
// server). The server is killed right inside the check and started again
// 1.1 s later, as in the field: the loss is a lost connection, not a fault
// of the unit, so the client reconnects and says why.

// GoogleTest before FLTK: X11's headers define None as a macro.
#include "support/GuiTestSupport.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "ZavServerTestSupport.h"
#include "base/ClientSettings.h"
#include "base/MessageBox.h"
#include "base/RefreshRequest.h"
#include "base/UnitSelection.h"
#include "connection/ZavServerProcess.h"
#include "pool/DoroPool.h"
#include "pool/DoroUnitFactory.h"
#include "pool/ZAVInterfaceAccessor.h"
#include "remote/ShmTestSupport.h"
#include "shell/MainWindowController.h"
#include "shell/UnitConnection.h"
#include "shell/UnitStatusCheck.h"

namespace {

// The pool, with a hook that runs once just before the first status check
// that the client's own code asks of a unit.
class CheckHookPool : public DoroPool {
public:
    using DoroPool::DoroPool;
    std::function<void()> beforeFirstCheck;
    int SystemCheck(std::uint32_t unitId) override {
        if (beforeFirstCheck) {
            const std::function<void()> hook = std::move(beforeFirstCheck);
            beforeFirstCheck = nullptr;
            hook();
        }
        return DoroPool::SystemCheck(unitId);
    }
};

// The process-wide state the connection code keeps (selection, refresh
// request, controller, connection flags), reset around a test, and the
// boxes answered with their first button and written down meanwhile.
class ClientStateScope {
public:
    ClientStateScope() {
        Reset();
        zavclient::SetMessageBoxResponder([this](zavclient::MessageBoxRequest& request) {
            if (onBox) onBox();
            boxes.push_back(request.title + "|" + request.text);
            return 0;
        });
        zavclient::ClientSettings::Instance().Load();
    }
    ~ClientStateScope() {
        SetZAVInterfaceForTesting(nullptr);
        zavclient::SetMessageBoxResponder(nullptr);
        Reset();
    }
    ClientStateScope(const ClientStateScope&) = delete;
    ClientStateScope& operator=(const ClientStateScope&) = delete;

    std::vector<std::string> boxes;
    // Runs as a box comes, before it is written down.
    std::function<void()> onBox;

private:
    static void Reset() {
        ResetUnitSelection();
        ClearRefreshRequest();
        ResetControllerState();
        ResetConnectionFlags();
    }
};

TEST(StatusCheckServerLossZavServerTest, AServerLostDuringTheCheckIsReconnected) {
    ASSERT_TRUE(zavtest::OpenDisplayForGL());
    zavtest::ShmNames names;
    zavtest::ZavServerHome home;
    zavtest::ScopedEnv homeEnv{"HOME", home.home()};
    std::optional<zavtest::ZavServerProcess> server{std::in_place, home, names.suffix()};
    ASSERT_TRUE(zavtest::ServerReady(names, *server));
    ClientStateScope state;
    const std::vector<std::string>& boxes = state.boxes;
    CheckHookPool pool{std::make_shared<DoroSuffixUnitFactory>(names.suffix())};
    SetZAVInterfaceForTesting(&pool);

    std::thread restart;
    pool.beforeFirstCheck = [&] {
        server->Kill();
        restart = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1100));
            server.emplace(home, names.suffix());
        });
    };
    testing::internal::CaptureStderr();
    const bool connected = ConnectUnit(kDefaultUnitName, kDefaultUnitAddress, false, 1, false);
    const std::string said = testing::internal::GetCapturedStderr();
    if (restart.joinable()) restart.join();

    EXPECT_TRUE(connected) << said << server->Output();
    EXPECT_TRUE(boxes.empty()) << testing::PrintToString(boxes);
    EXPECT_NE(said.find("got no answer"), std::string::npos) << said;
    EXPECT_EQ(pool.GetNumUnits(), 1u);
    if (pool.GetNumUnits() == 1u) {
        EXPECT_EQ(pool.SystemCheck(pool.GetUnitIds().at(0)), 0);
    }

    pool.DisconnectAll();
}

// The same loss with no server started again: the reconnect finds the
// channel the killed server left behind, waits for a server to take it over
// as long as after any kill, and the "Connection error" box comes within
// the bound the guide states for a killed server, saying what is known.
TEST(StatusCheckServerLossZavServerTest, AServerKilledDuringTheCheckForGoodEndsInBound) {
    ASSERT_TRUE(zavtest::OpenDisplayForGL());
    zavtest::ShmNames names;
    zavtest::ZavServerHome home;
    zavtest::ScopedEnv homeEnv{"HOME", home.home()};
    zavtest::ZavServerProcess server(home, names.suffix());
    ASSERT_TRUE(zavtest::ServerReady(names, server));
    ClientStateScope state;
    const std::vector<std::string>& boxes = state.boxes;
    std::chrono::steady_clock::time_point killed;
    std::optional<double> boxAfter;
    state.onBox = [&] {
        if (!boxAfter)
            boxAfter =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
    };
    CheckHookPool pool{std::make_shared<DoroSuffixUnitFactory>(names.suffix())};
    SetZAVInterfaceForTesting(&pool);
    pool.beforeFirstCheck = [&] {
        killed = std::chrono::steady_clock::now();
        server.Kill();
    };
    testing::internal::CaptureStderr();
    const bool connected = ConnectUnit(kDefaultUnitName, kDefaultUnitAddress, false, 1, false);
    const std::string said = testing::internal::GetCapturedStderr();

    EXPECT_FALSE(connected) << said;
    ASSERT_EQ(boxes.size(), 1u) << testing::PrintToString(boxes);
    EXPECT_EQ(boxes[0].rfind("Connection error|The unit's status check got no answer", 0), 0u)
        << boxes[0];
    ASSERT_TRUE(boxAfter.has_value());
    std::printf("the box came %.2f s after the kill\n", *boxAfter);
    // "About 10 seconds" after the kill, as for any killed server.
    EXPECT_LT(*boxAfter, 12.0) << said;
    EXPECT_EQ(pool.GetNumUnits(), 0u);
}

}  // namespace
