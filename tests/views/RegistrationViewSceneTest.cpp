// The registration view on the real tracker pool, whose two units serve the
// registration's synthetic scene through fake command servers: a recording
// of the scene counts its frames from the pool's thread, Register relates
// the units and saves the result (an error estimate far below 0.8) with the
// scene's true camera poses, a recording of one unit only cannot be
// related (Register answers 15 and the failure is shown), and "Reset" puts
// every unit back to tracking.

#include <FL/Fl.H>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/MessageBox.h"
#include "base/UnitSelection.h"
#include "connection/UnitMode.h"
#include "foundation/Thread.h"
#include "pool/FakeUnits.h"
#include "pool/SceneUnits.h"
#include "pool/ZAVInterfaceAccessor.h"
#include "registration/RegistrationScene.h"
#include "support/FakeZAVInterface.h"
#include "views/RegistrationView.h"

namespace {

using zavclient::MessageBoxRequest;
using zavtest::FakeCommandServer;

class RegistrationViewSceneTest : public ::testing::Test {
protected:
    void SetUp() override {
        regtest::SceneOptions options;
        options.units = 2;
        options.moments = 120;
        scene_ = regtest::MakeRegistrationScene(options);
        factory_ = std::make_shared<zavtest::SceneUnitFactory>();
        for (std::size_t u = 0; u < scene_.units.size(); ++u) {
            names_.push_back(std::make_unique<zavtest::ShmNames>());
            servers_.push_back(std::make_unique<FakeCommandServer>(names_.back()->suffix()));
            FakeCommandServer& server = *servers_.back();
            server.ScriptAlways(58, zavtest::FakeUnits::Capabilities(2));
            const auto cameras = static_cast<unsigned int>(scene_.units[u].cameraPoses.size());
            server.ScriptAlways(
                71, FakeCommandServer::Answer::Typed(35, cameras, zavtest::AnnouncedVersion()));
            factory_->Map(Address(u), names_.back()->suffix(), scene_.units[u]);
        }
        pool_ = std::make_unique<zavtest::TestPool>(factory_, zavtest::FastConnect());
        for (std::size_t u = 0; u < scene_.units.size(); ++u) {
            int error = 0;
            ASSERT_EQ(pool_->ConnectWithId(Address(u), nullptr, &error, scene_.units[u].id),
                      scene_.units[u].id)
                << "error " << error;
        }
        pool_->Start();
        SetZAVInterfaceForTesting(pool_.get());
        ResetUnitSelection();
        ASSERT_EQ(SelectUnit(0), 0);

        zavclient::SetMessageBoxResponder([this](MessageBoxRequest& box) {
            std::lock_guard<std::mutex> lock(mutex_);
            boxes_.push_back(box);
            return 0;
        });
        // No window: the registration thread runs to its end.
        RegistrationView::SetProgressRunner([](const std::string&, KOA::Thread& thread) {
            thread.StartThread();
            thread.Join();
        });
        RegistrationView::SetStatusReporter([this](int points, double estimate) {
            std::lock_guard<std::mutex> lock(mutex_);
            statuses_.emplace_back(points, estimate);
        });
        view_ = std::make_unique<RegistrationView>(0, 0, 200, 200);
        pool_->AddListener(view_.get());
    }

    void TearDown() override {
        if (pool_) pool_->RemoveListener(view_.get());
        view_.reset();
        // Redraw requests of the pool's thread may still be queued.
        Fl::wait(0.01);
        RegistrationView::SetProgressRunner({});
        RegistrationView::SetStatusReporter({});
        zavclient::SetMessageBoxResponder({});
        ResetUnitSelection();
        SetZAVInterfaceForTesting(nullptr);
        pool_.reset();
    }

    static std::string Address(std::size_t unit) { return "unit" + std::to_string(unit); }

    // Every moment of the scene from the first `units` units, taking turns.
    bool SendScene(std::size_t units) {
        for (std::size_t i = 0; i < scene_.units[0].frames.size(); ++i) {
            for (std::size_t u = 0; u < units; ++u) {
                if (!zavtest::SendImages(*servers_[u], scene_.units[u].frames[i])) return false;
            }
        }
        return true;
    }

    // Records the scene's frames of `units` units through the view's toggle
    // until the pool has taken them.
    void Record(std::size_t units, int atLeast) {
        view_->SetRecording(true);
        ASSERT_TRUE(view_->IsRecording());
        ASSERT_TRUE(SendScene(units));
        ASSERT_TRUE(zavtest::WaitUntil([&] { return view_->GetDataPointCount() >= atLeast; }, 30))
            << view_->GetDataPointCount();
        // The last frames are handed over on the pool's thread after their read.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        view_->SetRecording(false);
        ASSERT_FALSE(view_->IsRecording());
    }

    int Mode(std::uint32_t unit) {
        int mode = -1;
        EXPECT_EQ(pool_->GetMode(unit, mode), 0);
        return mode;
    }

    std::vector<std::pair<int, double>> Statuses() {
        std::lock_guard<std::mutex> lock(mutex_);
        return statuses_;
    }
    std::vector<std::string> BoxTexts() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> texts;
        for (const MessageBoxRequest& box : boxes_) texts.push_back(box.text);
        return texts;
    }

    regtest::RegistrationScene scene_;
    std::vector<std::unique_ptr<zavtest::ShmNames>> names_;
    std::vector<std::unique_ptr<FakeCommandServer>> servers_;
    std::shared_ptr<zavtest::SceneUnitFactory> factory_;
    std::unique_ptr<zavtest::TestPool> pool_;
    std::unique_ptr<RegistrationView> view_;
    std::mutex mutex_;
    std::vector<MessageBoxRequest> boxes_;
    std::vector<std::pair<int, double>> statuses_;
};

TEST_F(RegistrationViewSceneTest, SceneIsRegisteredSavedAndResetThreadedFromThePool) {
    Record(scene_.units.size(), 60);
    // The counts came from image frames on the pool's thread.
    const auto statuses = Statuses();
    ASSERT_FALSE(statuses.empty());
    EXPECT_GT(statuses.back().first, 0);
    EXPECT_EQ(Mode(scene_.units[0].id), UNIT_MODE_REGISTRATION);

    view_->Register();
    EXPECT_TRUE(BoxTexts().empty()) << "no failure and no question";
    double estimate = -1.0;
    pool_->GetRegistrationError(estimate);
    EXPECT_LT(estimate, 0.05);
    EXPECT_TRUE(view_->HasResult());
    EXPECT_TRUE(view_->GetShowRecordedPoints());
    for (std::size_t u = 0; u < scene_.units.size(); ++u) {
        const std::vector<ExtrinsicParameters> applied = factory_->Made(Address(u))->Applied();
        ASSERT_FALSE(applied.empty()) << "unit " << u;
        const std::vector<TMatrix<float>>& poses = applied.back().matrices;
        ASSERT_EQ(poses.size(), scene_.units[u].cameraPoses.size());
        for (std::size_t c = 0; c < poses.size(); ++c) {
            EXPECT_LT(regtest::TranslationDistance(poses[c], scene_.TruePose(u, c)), 1e-3)
                << "unit " << u << " camera " << c;
        }
    }
    // The recorded points of the selected unit's pairs are there to draw.
    std::vector<TVector<float>> points;
    pool_->GetRegistrationPoints(scene_.units[0].id, 0, points);
    EXPECT_FALSE(points.empty());

    view_->RestoreFactoryCalibration();
    for (const regtest::SceneUnit& unit : scene_.units)
        EXPECT_EQ(Mode(unit.id), UNIT_MODE_TRACKING);
    EXPECT_FALSE(view_->HasResult());
}

// Frames of one unit only relate nothing: Register answers 15, the failure
// is shown, and no unit gets camera poses.
TEST_F(RegistrationViewSceneTest, OneUnitsFramesCannotBeRelated) {
    Record(1, 30);
    view_->Register();
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Error during registration. Could not relate "
                                                   "all ZAV units to each other."});
    EXPECT_FALSE(view_->HasResult());
    EXPECT_FALSE(view_->GetShowRecordedPoints());
    for (std::size_t u = 0; u < scene_.units.size(); ++u)
        EXPECT_TRUE(factory_->Made(Address(u))->Applied().empty()) << "unit " << u;
    view_->StopRecording();
    EXPECT_EQ(Mode(scene_.units[1].id), UNIT_MODE_TRACKING);
}

}  // namespace
