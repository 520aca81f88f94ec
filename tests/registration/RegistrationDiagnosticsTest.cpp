/*
 * Checks the figures and the printed trace that help judge a registration. Two tests feed small
 * hand-made inputs whose spread or distance is easily worked out. The third runs a whole
 * UnitRegistration on a synthetic scene twice, with the diagnostic switch off and on, and compares
 * what Register writes to standard output.
 */
#include "pool/registration/RegistrationDiagnostics.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pool/registration/UnitRegistration.h"
#include "registration/FakeRegistrationUnits.h"
#include "registration/RegistrationScene.h"
#include "registration/RegistrationTestSupport.h"

namespace {

// Builds a straight device 1 m ahead, with markers at x, x + 0.1 and x + 0.3. Two sightings that
// differ by d in x thus have every marker exactly d apart.
DeviceObservation Sighting(double time, float x) {
    DeviceObservation o;
    o.firstTime = time;
    o.points = {TVector<float>(x, 0.0f, 1.0f), TVector<float>(x + 0.1f, 0.0f, 1.0f),
                TVector<float>(x + 0.3f, 0.0f, 1.0f)};
    return o;
}

TEST(RegistrationDiagnosticsTest, ConsistencyRmseMeasuresTheSpreadWithinEachMoment) {
    struct Case {
        const char* name;
        std::vector<ObservationMap> pairs;
        float rmse;
    };
    // Sightings 0.5 ms apart count as one moment. There x is 0.2 and 0.22, the mean 0.21, and the
    // spread 0.01; a group with a single sighting has none.
    const Case cases[] = {
        {"no sightings", {}, 0.0f},
        {"two pairs agree", {{{1.0, Sighting(1.0, 0.2f)}}, {{1.0, Sighting(1.0, 0.2f)}}}, 0.0f},
        // Each marker lies 1 cm from its group's mean.
        {"two pairs 2 cm apart in one moment",
         {{{1.0, Sighting(1.0, 0.2f)}}, {{1.0005, Sighting(1.0005, 0.22f)}}},
         0.01f},
        // 2 ms apart: two moments of one sighting each.
        {"sightings of two moments",
         {{{1.0, Sighting(1.0, 0.2f)}}, {{1.002, Sighting(1.002, 0.22f)}}},
         0.0f},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(ComputeConsistencyRmse(c.pairs), c.rmse, 1e-6) << c.name;
    }
}

TEST(RegistrationDiagnosticsTest, AlignmentErrorGivesTheRmsAndLargestDistance) {
    TMatrix<float> shift = TMatrix<float>::Identity();
    shift.SetTranslation(TVector<float>(0.0f, 0.0f, 0.1f));
    const std::vector<TVector<float>> from{TVector<float>(0, 0, 0), TVector<float>(1, 0, 0)};
    const std::vector<TVector<float>> to{TVector<float>(0, 0, 0.1f), TVector<float>(1, 0, 0.4f)};
    std::ostringstream out;
    // The shift takes the second point to (1, 0, 0.1), 0.3 short of its target, so the RMS is
    // sqrt((0 + 0.09) / 2) = 0.212132.
    PrintAlignmentError(out, shift, from, to);
    // Distances 0 and 0.3.
    EXPECT_EQ(out.str(), "RMSE = 0.212132 MAX = 0.3\n");
}

// Off (the default), a registration prints nothing; on, it names its steps
// in order and prints its figures.
TEST(RegistrationDiagnosticsTest, SwitchPrintsTheStepsOfARegistrationOnlyWhenOn) {
    regtest::SceneOptions options;
    options.units = 2;
    options.moments = 60;
    const regtest::RegistrationScene scene = regtest::MakeRegistrationScene(options);
    for (int on : {0, 1}) {
        regtest::FakeRegistrationUnits units(scene);
        UnitRegistration engine;
        engine.SetDiagnostic(on);
        engine.Start(units);
        ASSERT_TRUE(engine.IsRecording());
        regtest::FeedScene(engine, scene);
        engine.StopRecording();
        // Captures Register alone, so output from feeding the frames does not count.
        testing::internal::CaptureStdout();
        const int result = engine.Register();
        const std::string printed = testing::internal::GetCapturedStdout();
        ASSERT_EQ(result, kRegistrationOk);
        if (!on) {
            EXPECT_EQ(printed, "");
            continue;
        }
        // Each search starts at the previous match, which enforces the order. The newline in
        // "Optimize\n" keeps it from matching "Optimize scale".
        std::size_t at = 0;
        for (const char* step :
             {"Initial estimate", "Optimize scale", "SCALE AVG", "SCALE FAC", "Calc device points",
              "Find tree", "Match ", "Size ", "Calibrate tree",
              "Set size = ", "RMSE = ", "Optimize\n", "=== BA ===", "Preparing data", "Do BA",
              "Done with error", "RMSE = "}) {
            const std::size_t found = printed.find(step, at);
            ASSERT_NE(found, std::string::npos) << step << " after position " << at << " in\n"
                                                << printed;
            at = found;
        }
    }
}

}  // namespace
