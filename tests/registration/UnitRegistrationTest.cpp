/*
 * Exercises the registration engine against fake tracking units built from a synthetic scene whose
 * true camera poses are known. Data runs from the scene's per-unit frames through AddFrame into
 * recorded sightings, which Register turns into camera poses and Apply hands back as one upload.
 * The tests that reach a result call Start, feed frames, then StopRecording, Register and Apply in
 * that order. The fake units can be altered before Start, which is how the failure cases and the
 * odd camera layouts are set up.
 */
#include "pool/registration/UnitRegistration.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "pool/registration/CheckedInverse.h"
#include "registration/FakeRegistrationUnits.h"
#include "registration/RegistrationScene.h"
#include "registration/RegistrationTestSupport.h"

namespace {

using regtest::FakeRegistrationUnits;
using regtest::RegistrationScene;

RegistrationScene Scene(int units = 2, int moments = 60) {
    regtest::SceneOptions options;
    options.units = units;
    options.moments = moments;
    return regtest::MakeRegistrationScene(options);
}

// Moments at which every camera of every unit sees all three markers.
std::vector<std::size_t> FullySeenMoments(const RegistrationScene& scene) {
    // The indices come out in ascending order and refer to the scene's frames. The frame count is
    // read from unit 0, so every other unit needs at least as many frames.
    std::vector<std::size_t> moments;
    for (std::size_t i = 0; i < scene.units[0].frames.size(); ++i) {
        bool all = true;
        for (const regtest::SceneUnit& unit : scene.units) {
            for (const auto& markers : unit.frames[i].image_points)
                all = all && markers.size() == 3;
        }
        if (all) moments.push_back(i);
    }
    return moments;
}

TEST(UnitRegistrationStartTest, GivesUpWithoutTouchingAReference) {
    const RegistrationScene scene = Scene();
    struct Case {
        const char* name;
        std::function<void(FakeRegistrationUnits&)> spoil;
    };
    // Each entry breaks one property of an otherwise usable setup, so a refusal can be traced to
    // that property. Several of them spoil unit 1, where unit 0 alone would look fine.
    const Case cases[] = {
        {"no unit", [](FakeRegistrationUnits& f) { f.units.clear(); }},
        {"no camera", [](FakeRegistrationUnits& f) { f.units[0].cameras = 0; }},
        {"another camera count", [](FakeRegistrationUnits& f) { f.units[1].cameras = 4; }},
        {"download fails", [](FakeRegistrationUnits& f) { f.units[1].downloadResult = 4; }},
        {"calibration missing",
         [](FakeRegistrationUnits& f) { f.units[1].calibration.pop_back(); }},
        {"calibration unreadable",
         [](FakeRegistrationUnits& f) { f.units[1].calibration[0] = "not a camera"; }},
        {"group of three",
         [](FakeRegistrationUnits& f) { f.units[0].groups[0].camera_indices.push_back(0); }},
        {"group of one camera twice",
         [](FakeRegistrationUnits& f) {
             // Both indices are valid and the group has the right size, so nothing but the
             // repeated camera can cause the refusal.
             f.units[0].groups[0].camera_indices = {1, 1};
         }},
        {"camera index beyond the unit",
         [](FakeRegistrationUnits& f) {
             // The scene's units have two cameras, numbered 0 and 1, so 2 is the first index out
             // of range.
             f.units[0].groups[0].camera_indices = {0, 2};
         }},
        {"no camera group", [](FakeRegistrationUnits& f) { f.units[1].groups.clear(); }},
        {"reference unreadable", [](FakeRegistrationUnits& f) { f.units[1].referenceResult = 4; }},
    };
    for (const Case& c : cases) {
        // A fresh fake for each case keeps one case's damage out of the next.
        FakeRegistrationUnits units(scene);
        c.spoil(units);
        UnitRegistration engine;
        engine.Start(units);
        EXPECT_FALSE(engine.IsRecording()) << c.name;
        // The write count is checked as well as the values below, because a reference that was
        // changed and then put back would pass a comparison of values alone.
        EXPECT_EQ(units.referencesSet, 0) << c.name;
        // Runs over the fake's units, not the scene's, because the "no unit" case has emptied that
        // list.
        for (std::size_t u = 0; u < units.units.size(); ++u) {
            EXPECT_EQ(units.Unit(u).reference, scene.units[u].reference) << c.name;
        }
        // Frames that arrive after a refused Start must leave no sightings, and Register must then
        // report failure instead of working on nothing.
        regtest::FeedScene(engine, scene);
        EXPECT_EQ(engine.GetCount(-1, 0), 0) << c.name;
        EXPECT_EQ(engine.Register(), kRegistrationFailed) << c.name;
    }
}

// Fixture with two units in one scene. The fake units and the list of usable moments are both
// derived from m_scene, so the scene has to be made first. Tests change m_units before calling
// Start, while m_scene keeps the true values to compare with.
class UnitRegistrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_scene = Scene();
        m_units = std::make_unique<FakeRegistrationUnits>(m_scene);
        m_seen = FullySeenMoments(m_scene);
        ASSERT_GE(m_seen.size(), 10u);
    }

    // Gives the engine one moment from every unit, so each call adds a sighting that the units
    // have in common.
    void Feed(UnitRegistration& engine, std::size_t moment) {
        for (const regtest::SceneUnit& unit : m_scene.units) {
            engine.AddFrame(unit.id, unit.frames[moment]);
        }
    }

    RegistrationScene m_scene;
    std::unique_ptr<FakeRegistrationUnits> m_units;
    std::vector<std::size_t> m_seen;
};

TEST_F(UnitRegistrationTest, RecordsEachPairsSightingsInTheDefaultReference) {
    UnitRegistration engine;
    engine.Start(*m_units);
    ASSERT_TRUE(engine.IsRecording());
    ASSERT_EQ(engine.Pairs().size(), 2u);
    EXPECT_EQ(engine.Pairs()[1].unitId, m_scene.units[1].id);
    // Slots number the cameras across all pairs: the first pair takes 0 and 1, so the second
    // begins at 2.
    EXPECT_EQ(engine.Pairs()[1].firstSlot, 2u);
    for (std::size_t u = 0; u < 2; ++u) {
        // While recording, each unit works in its default reference, here the identity, instead of
        // its own.
        EXPECT_EQ(m_units->Unit(u).reference, TMatrix<float>::Identity());
    }

    Feed(engine, m_seen[0]);
    Feed(engine, m_seen[1]);
    // An id of -1 counts over all units: 2 moments times 2 units gives 4, while a single unit has
    // 2.
    EXPECT_EQ(engine.GetCount(-1, 0), 4);
    EXPECT_EQ(engine.GetCount(static_cast<int>(m_scene.units[1].id), 0), 2);
    EXPECT_EQ(engine.GetCount(static_cast<int>(m_scene.units[1].id), 1), 0);
    EXPECT_TRUE(engine.GetDevicePoints(m_scene.units[1].id, 1).empty());

    // The display list holds all P0, then all P1, then all P2; P1 is the
    // middle marker.
    const std::vector<TVector<float>> points = engine.GetDevicePoints(m_scene.units[0].id, 0);
    // Two sightings of three markers give 6 points, so marker k of the first sighting stands at
    // index 2k: 0, 2 and 4.
    ASSERT_EQ(points.size(), 6u);
    const ObservationMap& observations = engine.Observations(0);
    const DeviceObservation& first = observations.begin()->second;
    EXPECT_EQ(points[0], first.points[0]);
    EXPECT_EQ(points[2], first.points[1]);
    EXPECT_EQ(points[4], first.points[2]);
    const auto length = [](const TVector<float>& a, const TVector<float>& b) {
        const TVector<float> d = a - b;
        return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    };
    EXPECT_NEAR(length(first.points[0], first.points[1]), 0.1435f, 1e-3f);
    EXPECT_NEAR(length(first.points[1], first.points[2]), 0.2f, 1e-3f);
}

TEST_F(UnitRegistrationTest, DropsAFrameWithACameraThatSeesASingleMarker) {
    UnitRegistration engine;
    engine.Start(*m_units);
    ImageData frame = m_scene.units[0].frames[m_seen[0]];
    // Camera 1 keeps one marker while camera 0 still sees all three, so one poor camera is enough
    // to drop the whole frame, and no history entry is left either.
    frame.image_points[1].resize(1);
    engine.AddFrame(m_scene.units[0].id, frame);
    EXPECT_EQ(engine.GetCount(-1, 0), 0);
    EXPECT_TRUE(engine.History(0).empty());
    EXPECT_TRUE(engine.History(1).empty());
    // Frames of a unit that is not registered are ignored as well.
    engine.AddFrame(999, m_scene.units[0].frames[m_seen[0]]);
    EXPECT_EQ(engine.GetCount(-1, 0), 0);
}

TEST_F(UnitRegistrationTest, StopGivesBackTheReferencesAndRedrawsInThem) {
    UnitRegistration engine;
    engine.Start(*m_units);
    for (std::size_t i = 0; i < 5; ++i) Feed(engine, m_seen[i]);
    // Taken while the reference is still the identity, so these points can serve as the input for
    // the expected values after the stop.
    const std::vector<TVector<float>> before = engine.GetDevicePoints(m_scene.units[1].id, 0);

    const std::vector<UnitReference> restore = engine.StopRecording();
    EXPECT_FALSE(engine.IsRecording());
    ASSERT_EQ(restore.size(), 2u);
    for (std::size_t u = 0; u < 2; ++u) {
        EXPECT_EQ(restore[u].unitId, m_scene.units[u].id);
        EXPECT_EQ(restore[u].reference, m_scene.units[u].reference);
    }
    TMatrix<float> inverse;
    ASSERT_TRUE(CheckedInverse(m_scene.units[1].reference, &inverse));
    const std::vector<TVector<float>> after = engine.GetDevicePoints(m_scene.units[1].id, 0);
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
        // The restored reference maps the other way, so a drawn point is its inverse applied to
        // the point recorded under the identity.
        const TVector<float> expected = inverse.TransformPoint(before[i]);
        EXPECT_NEAR(after[i].x, expected.x, 1e-5f);
        EXPECT_NEAR(after[i].z, expected.z, 1e-5f);
    }
    // Recorded data stay; a second stop has nothing to give back.
    EXPECT_EQ(engine.GetCount(-1, 0), 10);
    EXPECT_TRUE(engine.StopRecording().empty());
}

TEST_F(UnitRegistrationTest, ASingularReferenceDrawsNothingRatherThanWrongPoints) {
    TMatrix<float> singular;
    // An all-zero matrix has determinant 0 and therefore no inverse to draw with.
    std::fill(singular.m, singular.m + 16, 0.0f);
    m_units->units[0].defaultReference = singular;
    UnitRegistration engine;
    engine.Start(*m_units);
    Feed(engine, m_seen[0]);
    // The sighting is still counted; just the display list stays empty. The other unit is
    // unaffected and draws its 1 sighting as 3 points.
    EXPECT_EQ(engine.GetCount(static_cast<int>(m_scene.units[0].id), 0), 1);
    EXPECT_TRUE(engine.GetDevicePoints(m_scene.units[0].id, 0).empty());
    EXPECT_EQ(engine.GetDevicePoints(m_scene.units[1].id, 0).size(), 3u);
}

TEST_F(UnitRegistrationTest, UnitsRelateOnlyOverEnoughCommonSightings) {
    const std::size_t floor = static_cast<std::size_t>(kMinCommonMoments);
    ASSERT_GE(m_seen.size(), floor);
    // Tests both sides of the limit: one common moment too few must fail, exactly the minimum must
    // succeed.
    for (std::size_t common : {floor - 1, floor}) {
        UnitRegistration engine;
        engine.Start(*m_units);
        for (std::size_t i = 0; i < m_seen.size(); ++i) {
            // Unit 0 gets every moment and unit 1 just the first `common` ones, so the overlap is
            // exactly `common` although unit 0 alone has plenty of sightings.
            engine.AddFrame(m_scene.units[0].id, m_scene.units[0].frames[m_seen[i]]);
            if (i < common)
                engine.AddFrame(m_scene.units[1].id, m_scene.units[1].frames[m_seen[i]]);
        }
        engine.StopRecording();
        const int result = engine.Register();
        if (common < floor) {
            EXPECT_EQ(result, kRegistrationFailed);
            EXPECT_EQ(engine.SampleCount(), 0);
            // A failed registration also reports an error of 0.0, so the estimate means something
            // only together with the result code.
            EXPECT_EQ(engine.ErrorEstimate(), 0.0);
            EXPECT_FALSE(engine.Apply().has_value());
        } else {
            EXPECT_EQ(result, kRegistrationOk);
            EXPECT_LT(engine.ErrorEstimate(), 0.05);
            EXPECT_TRUE(engine.Apply().has_value());
        }
    }
}

TEST_F(UnitRegistrationTest, ASinglePairRegistersWithScaleStepAndAdjustmentOnly) {
    // Removes the second unit from the fake but not from the scene, so the loop below feeds unit 0
    // alone.
    m_units->units.pop_back();
    UnitRegistration engine;
    engine.Start(*m_units);
    for (std::size_t i : m_seen) engine.AddFrame(m_scene.units[0].id, m_scene.units[0].frames[i]);
    engine.StopRecording();
    ASSERT_EQ(engine.Register(), kRegistrationOk);
    EXPECT_EQ(engine.RootPair(), 0);
    EXPECT_LT(engine.ErrorEstimate(), 0.05);
    // With one pair, slots 0 and 1 coincide with the unit's own camera indices, so the scene's
    // poses can be looked up by slot.
    for (unsigned slot = 0; slot < 2; ++slot) {
        EXPECT_LT(regtest::TranslationDistance(engine.Cameras().Pose(slot),
                                               m_scene.units[0].cameraPoses[slot]),
                  1e-3);
    }
}

TEST_F(UnitRegistrationTest, ApplySendsTheFirstUnitsReferenceAndEveryCameraPoseOnce) {
    // Each unit has a third camera in no camera group.
    for (regtest::FakeUnit& unit : m_units->units) {
        // The camera count and the calibration list have to grow together, since Start refuses a
        // unit with a calibration missing.
        unit.cameras = 3;
        unit.calibration.push_back(unit.calibration[0]);
    }
    UnitRegistration engine;
    engine.Start(*m_units);
    ASSERT_TRUE(engine.IsRecording());
    for (std::size_t i : m_seen) {
        for (const regtest::SceneUnit& unit : m_scene.units) {
            ImageData frame = unit.frames[i];
            // The added camera needs its own marker list in each frame; it repeats what camera 0
            // saw, matching the copied calibration.
            frame.image_points.push_back(frame.image_points[0]);
            engine.AddFrame(unit.id, frame);
        }
    }
    engine.StopRecording();
    ASSERT_EQ(engine.Register(), kRegistrationOk);
    const std::optional<RegistrationUpload> upload = engine.Apply();
    ASSERT_TRUE(upload.has_value());
    ASSERT_EQ(upload->references.size(), 2u);
    for (const UnitReference& unit : upload->references) {
        // Both units receive unit 0's original reference, so afterwards they share one coordinate
        // system.
        EXPECT_EQ(unit.reference, m_scene.units[0].reference);
    }
    ASSERT_EQ(upload->extrinsics.size(), 2u);
    for (std::size_t u = 0; u < 2; ++u) {
        const std::vector<TMatrix<float>>& poses = upload->extrinsics[u].second.matrices;
        // The upload covers all three cameras of a unit, including the one that took no part in
        // any pair.
        ASSERT_EQ(poses.size(), 3u);
        for (std::size_t c = 0; c < 2; ++c) {
            EXPECT_LT(regtest::TranslationDistance(poses[c], m_scene.TruePose(u, c)), 1e-3);
        }
        // The ungrouped camera (a copy of camera 0's calibration) moves with
        // its unit.
        EXPECT_LT(regtest::TranslationDistance(poses[2], m_scene.TruePose(u, 0)), 1e-3);
    }
    // Apply uses up the result: the samples are gone and a second call returns nothing, so the
    // caller must keep the first upload if it needs it again.
    EXPECT_EQ(engine.SampleCount(), 0);
    EXPECT_FALSE(engine.Apply().has_value());
}

}  // namespace
