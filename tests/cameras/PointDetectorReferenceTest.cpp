// The reference system of the point detector: set, checked, saved to
// "derovazo.ref", restored by the next detector and applied to every point.

#include <cmath>
#include <string>
#include <vector>

#include "cameras/PointDetectorFixture.h"
#include "cameras/ReferenceSystem.h"
#include "foundation/ZAVException.h"

namespace {

using detectorfixture::DetectorRig;
using detectorfixture::ExpectEachPointOnce;
using detectorfixture::SpreadPoints;

// 90 degrees about z, then a translation.
TMatrix<float> TurnedReference() {
    const float values[16] = {0, -1, 0, 0.1f, 1, 0, 0, 0.2f, 0, 0, 1, 0.3f, 0, 0, 0, 1};
    return TMatrix<float>::FromRowMajor(values);
}

// The truth as the reference system sees it: R^-1 p.
std::vector<TVector<float>> InReference(const TMatrix<float>& reference,
                                        const std::vector<TVector<float>>& points) {
    TMatrix<float> inverse = reference;
    inverse.Inverse();
    std::vector<TVector<float>> result;
    for (const TVector<float>& p : points) result.push_back(inverse.TransformPoint(p));
    return result;
}

std::string ReferenceFile(const DetectorRig& unit) {
    return zavtest::ReadFile(unit.dir.file("derovazo.ref"));
}

}  // namespace

// The first load of a unit without a reference file sets and writes the
// identity; a reference that is set is saved, applied to the points of both
// pair layouts and restored by the next detector on the same folder.
TEST(PointDetectorReference, SetSavedAppliedAndRestored) {
    DetectorRig unit(rigfixture::MakeStereoRig());
    ASSERT_TRUE(unit.Init());
    TMatrix<float> r;
    unit.detector.GetReference(r);
    EXPECT_EQ(r, TMatrix<float>::Identity());
    EXPECT_EQ(ReferenceFile(unit), ReferenceText(TMatrix<float>::Identity()));

    const TMatrix<float> turned = TurnedReference();
    unit.detector.SetReferenceAbsolute(turned);
    unit.detector.GetReference(r);
    EXPECT_EQ(r, turned);
    EXPECT_EQ(ReferenceFile(unit), ReferenceText(turned));
    for (const CameraImageSet* set : unit.detector.cameraSets) EXPECT_EQ(set->reference, turned);
    const std::vector<TVector<float>> truth = SpreadPoints();
    ExpectEachPointOnce(InReference(turned, truth), unit.Pass(truth), 1e-3);

    // A new detector on the same folder reads it back.
    scripted::ScriptedCamera camera(unit.keys);
    PointDetector next(unit.dir.path(), &camera);
    ASSERT_TRUE(next.InitCameras("derovazo", false));
    next.GetReference(r);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(r.m[i], turned.m[i], 1e-6);
    // ... and hands it to its pairs: its points are in the reference too.
    next.Reset();
    detectorfixture::UseTrackingSettings(next);
    camera.frame = scripted::FrameOf(unit.rig, unit.keys, truth, 0.0);
    next.Find3DPoints({});
    ExpectEachPointOnce(InReference(turned, truth), next.points, 1e-3);

    // Merged points of several pairs are reported in the reference too.
    DetectorRig four(rigfixture::MakeFourCameraRig());
    ASSERT_TRUE(four.Init());
    four.detector.SetReferenceAbsolute(turned);
    ExpectEachPointOnce(InReference(turned, truth), four.Pass(truth), 1e-3);
}

// A relative reference is applied after the current one; the default puts
// the identity back in place and in the file.
TEST(PointDetectorReference, RelativeAndDefault) {
    DetectorRig unit(rigfixture::MakeStereoRig());
    ASSERT_TRUE(unit.Init());
    const TMatrix<float> turned = TurnedReference();
    // 90 degrees about x and another translation: turned * tilted differs
    // from tilted * turned, so the order of the product shows.
    const float values[16] = {1, 0, 0, -0.2f, 0, 0, -1, 0.05f, 0, 1, 0, 0.4f, 0, 0, 0, 1};
    const TMatrix<float> tilted = TMatrix<float>::FromRowMajor(values);
    ASSERT_NE(turned * tilted, tilted * turned);
    unit.detector.SetReferenceAbsolute(turned);
    unit.detector.SetReference(tilted);
    TMatrix<float> r;
    unit.detector.GetReference(r);
    EXPECT_EQ(r, turned * tilted);

    // The identity as a relative reference keeps R but saves it again.
    std::filesystem::remove(unit.dir.file("derovazo.ref"));
    unit.detector.SetReference(TMatrix<float>::Identity());
    unit.detector.GetReference(r);
    EXPECT_EQ(r, turned * tilted);
    EXPECT_EQ(ReferenceFile(unit), ReferenceText(turned * tilted));

    unit.detector.SetReferenceDefault();
    unit.detector.GetReference(r);
    EXPECT_EQ(r, TMatrix<float>::Identity());
    EXPECT_EQ(ReferenceFile(unit), ReferenceText(TMatrix<float>::Identity()));
    for (const CameraImageSet* set : unit.detector.cameraSets)
        EXPECT_EQ(set->reference, TMatrix<float>::Identity());
}

// Matrices that are no rigid motion are refused with the detector's message
// and change nothing: not the reference, not the file, not the pairs.
TEST(PointDetectorReference, MatricesThatAreNoRigidMotionAreRefused) {
    const char* const kNotOrthonormal =
        "Setting reference failed. Supplied rotation component is non-orthonormal.";
    const char* const kNotHomogeneous =
        "Setting reference failed. Last row is not homogeneous [0 0 0 1].";
    const char* const kNotFinite = "Setting reference failed. Supplied translation is not finite.";
    struct Case {
        const char* name;
        float values[16];
        const char* location;  // null: any line of SetReferenceAbsolute
        const char* message;
    };
    const float s = std::sqrt(0.5f);
    const char* const kRotationCheck = "SetReferenceAbsolute(184)";
    const char* const kLastRowCheck = "SetReferenceAbsolute(179)";
    const Case cases[] = {
        {"columns of length 2",
         {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1},
         kRotationCheck,
         kNotOrthonormal},
        {"unit columns that are not orthogonal",
         {1, s, 0, 0, 0, s, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
         kRotationCheck,
         kNotOrthonormal},
        {"mirror image",
         {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
         kRotationCheck,
         kNotOrthonormal},
        {"not a number",
         {NAN, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
         kRotationCheck,
         kNotOrthonormal},
        {"all zeros",
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
         kRotationCheck,
         kNotOrthonormal},
        {"last row 0 0 0 2",
         {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2},
         kLastRowCheck,
         kNotHomogeneous},
        {"last row with a projection",
         {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0.5f, 1},
         kLastRowCheck,
         kNotHomogeneous},
        {"translation not a number",
         {1, 0, 0, NAN, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
         nullptr,
         kNotFinite},
        {"translation infinite",
         {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, -INFINITY, 0, 0, 0, 1},
         nullptr,
         kNotFinite},
    };
    DetectorRig unit(rigfixture::MakeStereoRig());
    ASSERT_TRUE(unit.Init());
    const TMatrix<float> turned = TurnedReference();
    unit.detector.SetReferenceAbsolute(turned);
    const std::string file = ReferenceFile(unit);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TMatrix<float> m = TMatrix<float>::FromRowMajor(c.values);
        try {
            unit.detector.SetReferenceAbsolute(m);
            ADD_FAILURE() << "accepted";
        } catch (const Norvek::TrackerException& e) {
            EXPECT_STREQ(e.what(), c.message);
            const std::string where = e.where();
            if (c.location != nullptr) {
                EXPECT_EQ(where, c.location);
            } else {
                EXPECT_EQ(where.rfind("SetReferenceAbsolute(", 0), 0u) << where;
            }
        }
        // As a relative reference the product is checked the same way.
        EXPECT_THROW(unit.detector.SetReference(m), Norvek::TrackerException);
        TMatrix<float> r;
        unit.detector.GetReference(r);
        EXPECT_EQ(r, turned);
        EXPECT_EQ(ReferenceFile(unit), file);
        EXPECT_EQ(unit.detector.cameraSets[0]->reference, turned);
    }
}

// A reference file that cannot be written keeps the old file and the old
// reference, and the caller hears of it.
TEST(PointDetectorReference, FailedWriteKeepsTheOldReference) {
    DetectorRig unit(rigfixture::MakeStereoRig());
    ASSERT_TRUE(unit.Init());
    const std::string before = ReferenceFile(unit);
    const std::vector<TVector<float>> truth = SpreadPoints();

    auto limit = std::make_unique<zavtest::FileSizeLimit>(16);
    EXPECT_THROW(unit.detector.SetReferenceAbsolute(TurnedReference()), Norvek::IOException);
    EXPECT_THROW(unit.detector.SetReferenceDefault(), Norvek::IOException);
    limit.reset();

    EXPECT_EQ(ReferenceFile(unit), before);
    EXPECT_EQ(zavtest::CountEntries(unit.dir.path()), 3u);  // two calibrations and the reference
    TMatrix<float> r;
    unit.detector.GetReference(r);
    EXPECT_EQ(r, TMatrix<float>::Identity());
    ExpectEachPointOnce(truth, unit.Pass(truth), 1e-3);
}

// A reference file that holds no rigid motion is replaced by the identity at
// the next load; an unreadable one keeps the reference the detector holds.
TEST(PointDetectorReference, DamagedFilesOnLoad) {
    DetectorRig unit(rigfixture::MakeStereoRig());
    ASSERT_TRUE(unit.Init());
    const TMatrix<float> turned = TurnedReference();
    unit.detector.SetReferenceAbsolute(turned);

    zavtest::WriteFile(unit.dir.file("derovazo.ref"), "[nan, 0, 0, 0]");
    unit.detector.LoadCameraCalibration();
    TMatrix<float> r;
    unit.detector.GetReference(r);
    EXPECT_EQ(r, turned);

    zavtest::WriteFile(unit.dir.file("derovazo.ref"),
                       "[2, 0, 0, 0\r\n 0, 2, 0, 0\r\n 0, 0, 2, 0\r\n 0, 0, 0, 1]");
    unit.detector.LoadCameraCalibration();
    unit.detector.GetReference(r);
    EXPECT_EQ(r, TMatrix<float>::Identity());
    EXPECT_EQ(ReferenceFile(unit), ReferenceText(TMatrix<float>::Identity()));
    EXPECT_EQ(unit.detector.cameraSets[0]->reference, TMatrix<float>::Identity());
}
