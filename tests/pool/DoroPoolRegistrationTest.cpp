// The registration through the pool: fake units in registration mode send
// the synthetic scene's camera images over their streams, the pool hands
// them to the registration, Register finds where the units stand, and
// ApplyRegistration sends every unit its camera poses.

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pool/DoroPool.h"
#include "pool/FakeUnits.h"
#include "pool/SceneUnits.h"
#include "protocol/Serialization.h"
#include "registration/RegistrationScene.h"

namespace {

using zavtest::FakeCommandServer;
using zavtest::SceneUnitFactory;
using zavtest::SendImages;

// Two scene units in a started pool, in registration mode.
class DoroPoolRegistrationTest : public testing::Test {
protected:
    void SetUp() override {
        regtest::SceneOptions options;
        options.units = 2;
        options.moments = 120;
        m_scene = regtest::MakeRegistrationScene(options);
        m_factory = std::make_shared<SceneUnitFactory>();
        for (std::size_t u = 0; u < m_scene.units.size(); ++u) {
            m_names.push_back(std::make_unique<zavtest::ShmNames>());
            m_servers.push_back(std::make_unique<FakeCommandServer>(m_names.back()->suffix()));
            FakeCommandServer& server = *m_servers.back();
            server.ScriptAlways(58, zavtest::FakeUnits::Capabilities(2));
            // The camera count the connection keeps from its connect.
            const auto cameras = static_cast<unsigned int>(m_scene.units[u].cameraPoses.size());
            server.ScriptAlways(
                71, FakeCommandServer::Answer::Typed(35, cameras, zavtest::AnnouncedVersion()));
            m_factory->Map(Address(u), m_names.back()->suffix(), m_scene.units[u]);
        }
        m_pool = std::make_unique<zavtest::TestPool>(m_factory, zavtest::FastConnect());
        for (std::size_t u = 0; u < m_scene.units.size(); ++u) {
            int error = 0;
            ASSERT_EQ(m_pool->ConnectWithId(Address(u), nullptr, &error, m_scene.units[u].id),
                      m_scene.units[u].id)
                << "error " << error;
        }
        m_pool->Start();
        ASSERT_EQ(m_pool->SwitchMode(ZAVInterface::kAllUnits, UNIT_MODE_REGISTRATION), 0);
    }
    void TearDown() override { m_pool.reset(); }

    static std::string Address(std::size_t unit) { return "unit" + std::to_string(unit); }

    // Every moment of the scene, the units taking turns as their streams
    // deliver; false when a unit did not take a frame.
    bool SendScene(std::size_t units) {
        for (std::size_t i = 0; i < m_scene.units[0].frames.size(); ++i) {
            for (std::size_t u = 0; u < units; ++u) {
                if (!SendImages(*m_servers[u], m_scene.units[u].frames[i])) return false;
            }
        }
        return true;
    }

    bool Recording() {
        bool recording = false;
        return m_pool->IsRegistrationRecording(recording) == 0 && recording;
    }

    regtest::RegistrationScene m_scene;
    std::vector<std::unique_ptr<zavtest::ShmNames>> m_names;
    std::vector<std::unique_ptr<FakeCommandServer>> m_servers;
    std::shared_ptr<SceneUnitFactory> m_factory;
    std::unique_ptr<zavtest::TestPool> m_pool;
};

TEST_F(DoroPoolRegistrationTest, UnitsSendingTheSceneAreRegisteredAndGetTheirTruePoses) {
    zavtest::TestPool& pool = *m_pool;
    const regtest::RegistrationScene& scene = m_scene;
    ASSERT_EQ(pool.StartRegistration(), 0);
    ASSERT_TRUE(Recording());
    ASSERT_TRUE(SendScene(scene.units.size()));
    // The last frames are handed over on the pool thread after their read.
    int count = 0;
    const auto recorded = [&]() -> bool {
        return pool.GetRegistrationCount(ZAVInterface::kAllUnits, 0, count) == 0 && count >= 60;
    };
    ASSERT_TRUE(zavtest::WaitUntil(recorded)) << count;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    ASSERT_EQ(pool.StopRegistrationRecording(), 0);
    ASSERT_EQ(pool.Register(), 0);
    double error = -1.0;
    ASSERT_EQ(pool.GetRegistrationError(error), 0);
    EXPECT_LT(error, 0.05) << "pixels";
    ASSERT_EQ(pool.ApplyRegistration(), 0);

    for (std::size_t u = 0; u < scene.units.size(); ++u) {
        const std::vector<ExtrinsicParameters> applied = m_factory->Made(Address(u))->Applied();
        ASSERT_FALSE(applied.empty()) << "unit " << u;
        const std::vector<TMatrix<float>>& poses = applied.back().matrices;
        ASSERT_EQ(poses.size(), scene.units[u].cameraPoses.size());
        for (std::size_t c = 0; c < poses.size(); ++c) {
            EXPECT_LT(regtest::TranslationDistance(poses[c], scene.TruePose(u, c)), 1e-3)
                << "unit " << u << " camera " << c;
            EXPECT_LT(regtest::AngleBetweenDegrees(poses[c], scene.TruePose(u, c)), 0.05)
                << "unit " << u << " camera " << c;
        }
    }
    ASSERT_EQ(pool.SwitchMode(ZAVInterface::kAllUnits, UNIT_MODE_TRACKING), 0);
}

// OnUnitChanged goes out once the registration operation is over, only for
// the units whose reference or camera poses it set.
TEST_F(DoroPoolRegistrationTest, UnitChangedOnlyForUnitsTheRegistrationChanged) {
    zavtest::RecordingClientListener listener;
    m_pool->AddListener(&listener);
    const std::vector<std::string> everyUnit = {"changed " + std::to_string(m_scene.units[0].id),
                                                "changed " + std::to_string(m_scene.units[1].id)};
    const auto changes = [&] { return listener.LinesStartingWith("changed "); };

    // Without an engine, Stop and Apply reach no unit.
    EXPECT_EQ(m_pool->StopRegistrationRecording(), 0);
    EXPECT_EQ(m_pool->ApplyRegistration(), 0);
    EXPECT_TRUE(changes().empty());

    // A refused start changes nothing either.
    ASSERT_EQ(m_pool->SwitchMode(m_scene.units[1].id, UNIT_MODE_TRACKING), 0);
    EXPECT_EQ(m_pool->StartRegistration(), 14);
    EXPECT_TRUE(changes().empty());

    // A start gives every unit its default reference; stopping gives the
    // saved ones back; a second stop has nothing to give back.
    ASSERT_EQ(m_pool->SwitchMode(m_scene.units[1].id, UNIT_MODE_REGISTRATION), 0);
    ASSERT_EQ(m_pool->StartRegistration(), 0);
    EXPECT_EQ(changes(), everyUnit);
    ASSERT_EQ(m_pool->StopRegistrationRecording(), 0);
    EXPECT_EQ(changes().size(), 4u);
    EXPECT_EQ(m_pool->StopRegistrationRecording(), 0);
    // Nothing computed: Apply sends nothing.
    EXPECT_EQ(m_pool->ApplyRegistration(), 0);
    EXPECT_EQ(changes().size(), 4u);
    m_pool->RemoveListener(&listener);
}

// The registration keeps the pool's lock order: a Register run while a unit
// is disconnected, and a recording while the units leave registration mode,
// end without a deadlock, and the users' references come back.
TEST_F(DoroPoolRegistrationTest, RegisterAndRecordingConcurrentWithDisconnectAndSwitchMode) {
    ASSERT_EQ(m_pool->StartRegistration(), 0);
    ASSERT_TRUE(SendScene(m_scene.units.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(m_pool->StopRegistrationRecording(), 0);

    // A run and a disconnect at once. The disconnect ends the registration;
    // the run's answer says when it landed: before the run took the engine
    // (15, there is none), while it computed (36) or after it (0). Whichever
    // it was, nothing waits for good, no result reaches a unit's cameras
    // (not even through a later Apply), no engine and no error are left,
    // and the disconnected unit has its reference back.
    auto run = std::async(std::launch::async, [&] { return m_pool->Register(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    m_pool->Disconnect(m_scene.units[1].id);
    ASSERT_EQ(run.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const int result = run.get();
    EXPECT_TRUE(result == 0 || result == 36 || result == 15) << result;
    for (std::size_t u = 0; u < m_scene.units.size(); ++u) {
        EXPECT_TRUE(m_factory->Made(Address(u))->Applied().empty()) << "unit " << u;
    }
    double error = -1.0;
    m_pool->GetRegistrationError(error);
    EXPECT_EQ(error, 0.0);
    EXPECT_EQ(m_pool->ApplyRegistration(), 0);
    EXPECT_TRUE(m_factory->Made(Address(0))->Applied().empty());
    EXPECT_EQ(m_factory->Made(Address(1))->Reference(), m_scene.units[1].reference);

    // A recording that the remaining unit's frames feed while its mode
    // switches away: the registration ends and the reference comes back.
    ASSERT_EQ(m_pool->SwitchMode(ZAVInterface::kAllUnits, UNIT_MODE_REGISTRATION), 0);
    m_pool->StartRegistration();
    std::atomic<bool> feeding{true};
    std::thread feeder([&] {
        for (std::size_t i = 0; feeding.load() && i < m_scene.units[0].frames.size(); ++i) {
            SendImages(*m_servers[0], m_scene.units[0].frames[i]);
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(m_pool->SwitchMode(ZAVInterface::kAllUnits, UNIT_MODE_TRACKING), 0);
    feeding = false;
    feeder.join();
    EXPECT_FALSE(Recording());
    EXPECT_EQ(m_factory->Made(Address(0))->Reference(), m_scene.units[0].reference);
}

}  // namespace
