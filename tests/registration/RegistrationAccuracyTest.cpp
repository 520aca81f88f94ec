// The registration's accuracy table: synthetic units with marker noise,
// clocks that differ between units, and units that saw the device together
// with the others only a few times. Every case either registers with every
// camera within 5 mm of where it stands, or fails; a result the data does
// not support never passes as success.

#include <algorithm>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "pool/registration/UnitRegistration.h"
#include "registration/FakeRegistrationUnits.h"
#include "registration/RegistrationScene.h"

namespace {

constexpr double kMostOffMetres = 0.005;

enum class Expect {
    Register,  // must register within kMostOffMetres
    Fail,      // must fail
    Either,    // registers within kMostOffMetres or fails
};

struct AccuracyCase {
    const char* name;
    int units;
    double noisePixels;
    double clockSpreadMs;  // the last unit's clock this far behind the first's
    int commonMoments;     // the last unit's frames at this many moments; 0: all
    Expect expect;
    std::vector<unsigned> seeds;
};

struct Outcome {
    int result = -1;
    double worstMetres = 0;  // the camera farthest from its true pose
};

// Moments at which every camera of every unit sees all three markers.
std::vector<std::size_t> FullySeenMoments(const regtest::RegistrationScene& scene) {
    std::vector<std::size_t> moments;
    for (std::size_t i = 0; i < scene.units[0].frames.size(); ++i) {
        bool all = true;
        for (const regtest::SceneUnit& unit : scene.units) {
            for (const auto& markers : unit.frames[i].image_points) all &= markers.size() == 3;
        }
        if (all) moments.push_back(i);
    }
    return moments;
}

Outcome RunCase(const AccuracyCase& c, unsigned seed) {
    regtest::SceneOptions options;
    options.units = c.units;
    options.moments = 100;
    options.noisePixels = c.noisePixels;
    options.timeOffset = c.clockSpreadMs / 1000.0 / (c.units - 1);
    options.seed = seed;
    const regtest::RegistrationScene scene = regtest::MakeRegistrationScene(options);
    // The last unit's common moments: a run of consecutive ones, where the
    // device moved least.
    std::set<std::size_t> common;
    const std::vector<std::size_t> seen = FullySeenMoments(scene);
    for (int k = 0; k < c.commonMoments && k < static_cast<int>(seen.size()); ++k) {
        common.insert(seen[k]);
    }
    regtest::FakeRegistrationUnits units(scene);
    UnitRegistration engine;
    engine.Start(units);
    const std::size_t last = scene.units.size() - 1;
    for (std::size_t i = 0; i < scene.units[0].frames.size(); ++i) {
        for (std::size_t u = 0; u < scene.units.size(); ++u) {
            if (c.commonMoments > 0 && u == last && common.count(i) == 0) continue;
            engine.AddFrame(scene.units[u].id, scene.units[u].frames[i]);
        }
    }
    engine.StopRecording();
    Outcome outcome;
    outcome.result = engine.Register();
    const std::optional<RegistrationUpload> upload = engine.Apply();
    if (outcome.result != kRegistrationOk || !upload) return outcome;
    for (std::size_t u = 0; u < scene.units.size(); ++u) {
        const std::vector<TMatrix<float>>& poses = upload->extrinsics[u].second.matrices;
        for (std::size_t camera = 0; camera < poses.size(); ++camera) {
            outcome.worstMetres =
                std::max(outcome.worstMetres,
                         regtest::TranslationDistance(poses[camera], scene.TruePose(u, camera)));
        }
    }
    return outcome;
}

TEST(RegistrationAccuracyTest, EveryCaseMeetsItsBoundOrFails) {
    const AccuracyCase cases[] = {
        {"two units", 2, 0.1, 0.0, 0, Expect::Register, {1}},
        {"three units, clocks 1.2 ms apart", 3, 0.1, 1.2, 0, Expect::Register, {3}},
        {"four units, the last 1.2 ms behind", 4, 0.1, 1.2, 0, Expect::Register, {4}},
        {"four units, the last 4 ms behind", 4, 0.1, 4.0, 0, Expect::Register, {2}},
        {"two units, 0.5 px", 2, 0.5, 0.0, 0, Expect::Either, {4}},
        {"three units, 0.5 px, clocks 4 ms apart", 3, 0.5, 4.0, 0, Expect::Either, {2}},
        {"a unit seen at 3 common moments", 2, 0.1, 0.0, 3, Expect::Fail, {1}},
        {"a unit seen at 5 common moments", 2, 0.1, 0.0, 5, Expect::Fail, {2}},
        {"a unit seen at one moment too few",
         2,
         0.1,
         0.0,
         kMinCommonMoments - 1,
         Expect::Fail,
         {3}},
        {"a unit seen at 20 common moments", 3, 0.1, 0.0, 20, Expect::Either, {2}},
        {"a unit seen at 40 common moments", 2, 0.1, 1.2, 40, Expect::Either, {1}},
    };
    for (const AccuracyCase& c : cases) {
        for (unsigned seed : c.seeds) {
            const std::string label = std::string(c.name) + ", seed " + std::to_string(seed);
            const Outcome outcome = RunCase(c, seed);
            if (c.expect == Expect::Fail) {
                EXPECT_EQ(outcome.result, kRegistrationFailed) << label;
                continue;
            }
            if (c.expect == Expect::Register) {
                EXPECT_EQ(outcome.result, kRegistrationOk) << label;
            } else {
                EXPECT_TRUE(outcome.result == kRegistrationOk ||
                            outcome.result == kRegistrationFailed)
                    << label << ": " << outcome.result;
            }
            if (outcome.result == kRegistrationOk) {
                EXPECT_LT(outcome.worstMetres, kMostOffMetres) << label;
            }
        }
    }
}

}  // namespace
