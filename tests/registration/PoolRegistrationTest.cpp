/*
 * Runs PoolRegistration from recording to applied result against FakeRegistrationUnits, whose
 * units keep the reference and extrinsics sent to them. The scenes come with known camera poses,
 * so the accuracy tests compare what reached each unit with the truth. The normal order of calls
 * is StartRegistration, frames, StopRegistrationRecording, Register, ApplyRegistration. The
 * lifecycle tests skip, repeat or interrupt steps of that order, some of them from a second
 * thread. They then check return codes, the sample count and whether the units hold their own
 * references or the identity.
 */
#include "pool/registration/PoolRegistration.h"

#include <chrono>
#include <future>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "pool/registration/ReferenceDeviceLengths.h"

#include "registration/FakeRegistrationUnits.h"
#include "registration/RegistrationScene.h"
#include "registration/RegistrationTestSupport.h"

namespace {

using regtest::FakeRegistrationUnits;
using regtest::MakeRegistrationScene;
using regtest::RegistrationScene;
using regtest::SceneOptions;

// Compares the extrinsics each fake unit holds with the scene's true camera poses, both expressed
// in the first unit's frame. A failed ASSERT here leaves only this helper, so the calling test
// carries on with its later checks.
void ExpectPosesMatchTruth(const FakeRegistrationUnits& units, const RegistrationScene& scene,
                           double metres, double degrees) {
    for (std::size_t u = 0; u < scene.units.size(); ++u) {
        const regtest::FakeUnit unit = units.Unit(u);
        ASSERT_TRUE(unit.extrinsics.has_value()) << "unit " << u;
        ASSERT_EQ(unit.extrinsics->matrices.size(), 2u);
        for (std::size_t c = 0; c < 2; ++c) {
            const TMatrix<float> truth = scene.TruePose(u, c);
            EXPECT_LT(regtest::TranslationDistance(unit.extrinsics->matrices[c], truth), metres)
                << "unit " << u << " camera " << c;
            EXPECT_LT(regtest::AngleBetweenDegrees(unit.extrinsics->matrices[c], truth), degrees)
                << "unit " << u << " camera " << c;
        }
    }
}

class FullRegistrationTest : public ::testing::TestWithParam<int> {};

TEST_P(FullRegistrationTest, NoiseFreeSceneRegistersExactly) {
    SceneOptions options;
    options.units = GetParam();
    options.moments = 120;
    const RegistrationScene scene = MakeRegistrationScene(options);
    FakeRegistrationUnits units(scene);
    // Declared after the units it works on, so it is destroyed before them.
    PoolRegistration registration(units);

    ASSERT_EQ(registration.StartRegistration(), 0);
    regtest::FeedScene(registration, scene);
    int samples = 0;
    registration.GetRegistrationCount(-1, 0, &samples);
    // More than one sample for every two frames sent is required: above 120 for two units and
    // above 180 for three.
    EXPECT_GT(samples, options.moments * options.units / 2);
    ASSERT_EQ(registration.StopRegistrationRecording(), 0);
    ASSERT_EQ(registration.Register(), 0);
    double error = -1;
    registration.GetRegistrationError(&error);
    EXPECT_LT(error, 0.05);
    ASSERT_EQ(registration.ApplyRegistration(), 0);

    ExpectPosesMatchTruth(units, scene, 1e-3, 0.05);
    for (std::size_t u = 0; u < scene.units.size(); ++u) {
        // All extrinsics are now relative to the first unit, so every unit must carry that unit's
        // reference; with its old one, a unit would place the same point elsewhere.
        EXPECT_EQ(units.Unit(u).reference, scene.units[0].reference) << "unit " << u;
    }
}

INSTANTIATE_TEST_SUITE_P(Units, FullRegistrationTest, ::testing::Values(2, 3));

// One noisy scene; the fields are copied into SceneOptions. The noise is the standard deviation in
// pixels, the strays are false markers added to each camera's image in each frame, and the
// distortion becomes the first coefficient of each camera.
struct NoisyCase {
    int units;
    int moments;
    double noise;
    int strays;
    float distortion;
};

class NoisyRegistrationTest : public ::testing::TestWithParam<NoisyCase> {};

TEST_P(NoisyRegistrationTest, UnitPosesStayWithinTwoMillimetresAndAFifthOfADegree) {
    const NoisyCase c = GetParam();
    SceneOptions options;
    options.units = c.units;
    options.moments = c.moments;
    options.noisePixels = c.noise;
    options.strayMarkers = c.strays;
    options.distortion = c.distortion;
    // The offset adds up along the units: in the three-unit case the last unit's timestamps are
    // 0.8 ms later than the first's, still far below the 16.7 ms between frames.
    options.timeOffset = 0.0004;  // the units' clocks differ a little
    const RegistrationScene scene = MakeRegistrationScene(options);
    FakeRegistrationUnits units(scene);
    PoolRegistration registration(units);

    ASSERT_EQ(registration.StartRegistration(), 0);
    regtest::FeedScene(registration, scene);
    registration.StopRegistrationRecording();
    ASSERT_EQ(registration.Register(), 0);
    double error = -1;
    registration.GetRegistrationError(&error);
    // Noisy markers cannot fit perfectly, so the error must be above zero; this also catches a
    // value still at its initial -1.
    EXPECT_GT(error, 0.0);
    EXPECT_LT(error, 0.8);
    registration.ApplyRegistration();
    ExpectPosesMatchTruth(units, scene, 0.002, 0.2);
}

INSTANTIATE_TEST_SUITE_P(Scenes, NoisyRegistrationTest,
                         ::testing::Values(NoisyCase{2, 300, 0.1, 0, 0.0f},
                                           NoisyCase{3, 300, 0.1, 2, 0.0f},
                                           NoisyCase{2, 300, 0.1, 1, -0.15f}));

// The registration's lifecycle against the fake pool.
class RegistrationLifecycleTest : public ::testing::Test {
protected:
    // Gives each test a fresh scene, fake and registration. The registration works on the fake
    // through a reference, so the fake must outlive it; the order of the members sees to that on
    // destruction.
    void SetUp() override {
        SceneOptions options;
        options.units = 2;
        options.moments = 80;
        m_scene = MakeRegistrationScene(options);
        m_units = std::make_unique<FakeRegistrationUnits>(m_scene);
        m_registration = std::make_unique<PoolRegistration>(*m_units);
    }

    // The scene gives each unit a different reference, none of them the identity. A reference
    // handed back to the wrong unit, or not handed back, therefore fails here.
    void ExpectUserReferences() const {
        for (std::size_t u = 0; u < m_scene.units.size(); ++u) {
            EXPECT_EQ(m_units->Unit(u).reference, m_scene.units[u].reference) << "unit " << u;
        }
    }

    // While a recording runs, the units hold the identity in place of their own references.
    void ExpectDefaultReferences() const {
        for (std::size_t u = 0; u < m_scene.units.size(); ++u) {
            EXPECT_EQ(m_units->Unit(u).reference, TMatrix<float>::Identity()) << "unit " << u;
        }
    }

    // Starts from -1 so that a call which leaves the output unwritten cannot pass for an empty
    // recording.
    int Samples() const {
        int count = -1;
        m_registration->GetRegistrationCount(-1, 0, &count);
        return count;
    }

    bool Recording() const {
        bool recording = false;
        m_registration->IsRegistrationRecording(&recording);
        return recording;
    }

    RegistrationScene m_scene;
    std::unique_ptr<FakeRegistrationUnits> m_units;
    std::unique_ptr<PoolRegistration> m_registration;
};

TEST_F(RegistrationLifecycleTest, WithoutAnEngineEverythingIsNeutralAndRegisterFails) {
    double error = -1;
    std::vector<TVector<float>> points = {TVector<float>(1, 2, 3)};
    EXPECT_EQ(m_registration->GetRegistrationError(&error), 0);
    EXPECT_EQ(error, 0.0);
    EXPECT_EQ(Samples(), 0);
    EXPECT_FALSE(Recording());
    EXPECT_EQ(m_registration->GetRegistrationPoints(m_scene.units[0].id, 0, &points), 0);
    // The caller's list must come back as it was passed, with its one point, and not cleared.
    EXPECT_EQ(points.size(), 1u);
    // Register alone reports an error without an engine; the other calls here return 0 and do
    // nothing.
    EXPECT_EQ(m_registration->Register(), 15);
    EXPECT_EQ(m_registration->ApplyRegistration(), 0);
    EXPECT_EQ(m_registration->StopRegistrationRecording(), 0);
    EXPECT_EQ(m_units->referencesSet + m_units->extrinsicsSet, 0);
}

TEST_F(RegistrationLifecycleTest, AUnitOutsideRegistrationModeKeepsTheRecordingGoing) {
    ASSERT_EQ(m_registration->StartRegistration(), 0);
    regtest::FeedScene(*m_registration, m_scene);
    const int samples = Samples();
    ASSERT_GT(samples, 0);
    // With one unit out of registration mode the next start is refused with 14. The refusal must
    // come before anything is changed: the running recording keeps its samples and the units keep
    // the identity.
    m_units->units[1].mode = 0;
    EXPECT_EQ(m_registration->StartRegistration(), 14);
    EXPECT_TRUE(Recording());
    EXPECT_EQ(Samples(), samples);
    ExpectDefaultReferences();
}

TEST_F(RegistrationLifecycleTest, RestartingGivesTheReferencesBackBeforeSavingThemAgain) {
    ASSERT_EQ(m_registration->StartRegistration(), 0);
    ExpectDefaultReferences();
    // At this moment the units hold the identity. A restart that saved the references without
    // first giving the users' ones back would save the identity, and the final check would find it
    // in place of the originals.
    ASSERT_EQ(m_registration->StartRegistration(), 0);
    EXPECT_TRUE(Recording());
    ExpectDefaultReferences();
    ASSERT_EQ(m_registration->StopRegistrationRecording(), 0);
    ExpectUserReferences();
}

TEST_F(RegistrationLifecycleTest, EndingTheRegistrationWhileRecordingRestoresTheReferences) {
    // What the pool does when a unit leaves registration mode, dies, or is
    // disconnected.
    ASSERT_EQ(m_registration->StartRegistration(), 0);
    regtest::FeedScene(*m_registration, m_scene);
    // Unlike StopRegistrationRecording, this also drops the engine, so afterwards the count is 0
    // and Register fails with 15 as it does before any start.
    m_registration->StopRegistration();
    ExpectUserReferences();
    EXPECT_FALSE(m_registration->HasRegistration());
    EXPECT_EQ(Samples(), 0);
    EXPECT_EQ(m_registration->Register(), 15);
    // Ending it again reaches no unit.
    const int sent = m_units->referencesSet;
    m_registration->StopRegistration();
    EXPECT_EQ(m_units->referencesSet, sent);
}

TEST_F(RegistrationLifecycleTest, ApplyAfterAFailedRegisterReachesNoUnit) {
    ASSERT_EQ(m_registration->StartRegistration(), 0);
    // Only the first unit's frames: the second unit shares no sighting.
    for (const ImageData& frame : m_scene.units[0].frames) {
        m_registration->AddFrame(m_scene.units[0].id, frame);
    }
    m_registration->StopRegistrationRecording();
    // Taken after the recording has stopped, because stopping sends the references back to the
    // units; from here on a change in the counter could only come from Register or
    // ApplyRegistration.
    const int sent = m_units->referencesSet;
    EXPECT_EQ(m_registration->Register(), 15);
    double error = -1;
    m_registration->GetRegistrationError(&error);
    // After the failed run the error and the count read 0, just as they do without an engine.
    EXPECT_EQ(error, 0.0);
    EXPECT_EQ(Samples(), 0);
    EXPECT_EQ(m_registration->ApplyRegistration(), 0);
    EXPECT_EQ(m_units->referencesSet, sent);
    EXPECT_EQ(m_units->extrinsicsSet, 0);
}

TEST_F(RegistrationLifecycleTest, ACancelBeforeRegisterIsClearedAndApplyHappensOnce) {
    ASSERT_EQ(m_registration->StartRegistration(), 0);
    regtest::FeedScene(*m_registration, m_scene);
    m_registration->StopRegistrationRecording();
    // A cancel with no computation running must not linger: the Register that follows succeeds
    // instead of ending with 36.
    m_registration->CancelRegistration();
    ASSERT_EQ(m_registration->Register(), 0);
    ASSERT_EQ(m_registration->ApplyRegistration(), 0);
    // One set of extrinsics for each of the two units.
    EXPECT_EQ(m_units->extrinsicsSet, 2);
    for (std::size_t u = 0; u < 2; ++u) {
        EXPECT_EQ(m_units->Unit(u).reference, m_scene.units[0].reference);
    }
    // The result is used up by the first call. A second one still returns 0 but sends nothing, so
    // the counter stays at 2.
    EXPECT_EQ(m_registration->ApplyRegistration(), 0);
    EXPECT_EQ(m_units->extrinsicsSet, 2);
}

TEST_F(RegistrationLifecycleTest, DeviceLengthsChangeOnlyWithAnEngine) {
    // The lengths are shared by the whole process, so they are kept here and put back at the end
    // for the tests that follow.
    const DeviceLengths original = ReferenceDeviceLengths::Get();
    m_registration->SetReferenceDeviceLengths(0.3f, 0.1f, 0.2f);
    EXPECT_EQ(ReferenceDeviceLengths::Get(), original);
    ASSERT_EQ(m_registration->StartRegistration(), 0);
    m_registration->SetReferenceDeviceLengths(0.3f, 0.1f, 0.2f);
    // The lengths are stored in ascending order whatever order they are passed in: 0.3, 0.1, 0.2
    // becomes 0.1, 0.2, 0.3.
    EXPECT_EQ(ReferenceDeviceLengths::Get(), (DeviceLengths{0.1f, 0.2f, 0.3f}));
    // Lengths with which the device could never be found are refused.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Each row spoils a single length, so one bad value is enough for a refusal. The last two
    // rows, with 0.019 and 0.61, lie just outside the range whose ends, 0.02 and 0.6, are accepted
    // below.
    const DeviceLengths refused[] = {
        {nan, 0.2f, 0.3f},
        {0.1f, inf, 0.3f},
        {0.1f, 0.2f, -inf},
        {0.0f, 0.2f, 0.3f},
        {0.1f, -0.2f, 0.3f},
        // Finite and positive, but no hand-held bar the cameras can see.
        {1e-45f, 0.2f, 0.3f},
        {0.1f, 0.2f, 3.4e38f},
        {0.1f, 0.2f, 0.9f},
        {0.019f, 0.2f, 0.3f},
        {0.1f, 0.2f, 0.61f},
    };
    for (const DeviceLengths& lengths : refused) {
        EXPECT_EQ(m_registration->SetReferenceDeviceLengths(lengths[0], lengths[1], lengths[2]), 7)
            << lengths[0] << " " << lengths[1] << " " << lengths[2];
        // A refusal leaves the lengths set earlier in force.
        EXPECT_EQ(ReferenceDeviceLengths::Get(), (DeviceLengths{0.1f, 0.2f, 0.3f}));
    }
    // The ends of the range are taken.
    EXPECT_EQ(m_registration->SetReferenceDeviceLengths(0.02f, 0.6f, 0.3f), 0);
    EXPECT_EQ(ReferenceDeviceLengths::Get(), (DeviceLengths{0.02f, 0.3f, 0.6f}));
    ReferenceDeviceLengths::Set(original[0], original[1], original[2]);
}

// Runs Register on its own thread while `interfere` acts from this one, and
// returns Register's result; fails the test if Register does not end in
// time.
int RegisterWhile(PoolRegistration& registration, const std::function<void()>& interfere) {
    // Set once Register has returned, so both loops below end even if the run finishes before this
    // thread ever sees IsRegistering true.
    std::atomic<bool> done{false};
    // The async policy is needed: a deferred task would not start until get(), and nothing would
    // run while this thread interferes.
    auto run = std::async(std::launch::async, [&] {
        const int result = registration.Register();
        done = true;
        return result;
    });
    // One deadline covers both loops and the final wait, so the three together take no more than
    // 120 seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // Interfere only once the run computes, not before it has begun.
    while (!done && !registration.IsRegistering() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    // Interferes about once a millisecond until the run ends, so the callback must bear being
    // called many times, also in the short time after Register has finished its work.
    while (!done && std::chrono::steady_clock::now() < deadline) {
        interfere();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The destructor of a future from std::async waits for its task, so returning with the run
    // still going would hang here without end.
    if (run.wait_until(deadline) != std::future_status::ready) {
        ADD_FAILURE() << "Register did not end";
        std::abort();  // the run cannot be abandoned safely
    }
    return run.get();
}

TEST_F(RegistrationLifecycleTest, RegisterConcurrentWithCancelAndFramesEndsCancelled) {
    ASSERT_EQ(m_registration->StartRegistration(), 0);
    regtest::FeedScene(*m_registration, m_scene);
    // Still recording: frames keep arriving while the computation runs.
    std::size_t next = 0;
    const int result = RegisterWhile(*m_registration, [&] {
        // Cycles through the frames by index. The first unit's frame count serves for the second
        // too, as the scene gives every unit one frame per moment.
        const std::size_t i = next++ % m_scene.units[0].frames.size();
        m_registration->AddFrame(m_scene.units[1].id, m_scene.units[1].frames[i]);
        m_registration->CancelRegistration();
        int count = 0;
        m_registration->GetRegistrationCount(-1, 0, &count);
    });
    // Register returns 36 when it was cancelled, as opposed to 15 when it fails.
    EXPECT_EQ(result, 36);
    double error = -1;
    m_registration->GetRegistrationError(&error);
    EXPECT_EQ(error, 0.0);
    m_registration->StopRegistrationRecording();
    ExpectUserReferences();
    // Frames recorded since raise the count again, but a cancelled result is
    // never applied.
    EXPECT_EQ(m_registration->ApplyRegistration(), 0);
    EXPECT_EQ(m_units->extrinsicsSet, 0);
}

TEST_F(RegistrationLifecycleTest, RegisterConcurrentWithStopRegistrationEndsCancelled) {
    ASSERT_EQ(m_registration->StartRegistration(), 0);
    regtest::FeedScene(*m_registration, m_scene);
    const int result = RegisterWhile(*m_registration, [&] {
        // A unit leaves registration mode, or the pool drops a dead one.
        m_registration->StopRegistration();
        bool recording = true;
        m_registration->IsRegistrationRecording(&recording);
    });
    EXPECT_EQ(result, 36);
    EXPECT_FALSE(m_registration->HasRegistration());
    ExpectUserReferences();
}

TEST_F(RegistrationLifecycleTest, RegisterConcurrentWithARestartLeavesTheNewRecordingAlone) {
    ASSERT_EQ(m_registration->StartRegistration(), 0);
    regtest::FeedScene(*m_registration, m_scene);
    m_registration->StopRegistrationRecording();
    bool restarted = false;
    const int result = RegisterWhile(*m_registration, [&] {
        // A refused start is tried again on the next pass; after the first success the flag
        // prevents another restart, which would disturb the new recording.
        if (!restarted) restarted = m_registration->StartRegistration() == 0;
    });
    EXPECT_EQ(result, 36);
    EXPECT_TRUE(Recording());
    // The new recording starts empty, and the cancelled run must neither add its samples to it nor
    // end it.
    EXPECT_EQ(Samples(), 0);
    ExpectDefaultReferences();
    m_registration->StopRegistrationRecording();
    // The references were already back when the restart saved them, so stopping the second
    // recording returns the users' own.
    ExpectUserReferences();
}

}  // namespace
