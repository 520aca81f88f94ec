// The reference system of the point detector: set, checked, saved to
// "derovazo.ref", restored by the next detector and applied to every point.

#include <cmath>
#include <memory>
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

namespace {

struct ReferenceCase {
    const char* name;
    float values[16];
    const char* message;   // null: accepted
    const char* location;  // null: any line of SetReferenceAbsolute
};

const char* const kNotOrthonormal =
    "Setting reference failed. Supplied rotation component is non-orthonormal.";
const char* const kNotHomogeneous =
    "Setting reference failed. Last row is not homogeneous [0 0 0 1].";
const char* const kNotFinite = "Setting reference failed. Supplied translation is not finite.";
const char* const kReflection =
    "Setting reference failed. Supplied rotation component is a reflection, not a rotation.";
const char* const kOutOfRange =
    "Setting reference failed. Supplied translation is 100 m or more from the unit.";
const char* const kRotationCheck = "SetReferenceAbsolute(184)";
const char* const kLastRowCheck = "SetReferenceAbsolute(179)";

// Every matrix goes both through SetReferenceAbsolute and through a stored
// file; the two must agree.
std::vector<ReferenceCase> ReferenceCases() {
    const float s = std::sqrt(0.5f);
    const float c = std::cos(0.4f), n = std::sin(0.4f);
    return {
        {"identity", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, nullptr, nullptr},
        {"turned and moved",
         {0, -1, 0, 0.1f, 1, 0, 0, 0.2f, 0, 0, 1, 0.3f, 0, 0, 0, 1},
         nullptr,
         nullptr},
        {"turned about x", {1, 0, 0, 0, 0, c, -n, 0, 0, n, c, 0, 0, 0, 0, 1}, nullptr, nullptr},
        {"mirrored in x",
         {-1, 0, 0, 0.1f, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
         kReflection,
         nullptr},
        {"mirrored and turned (axes swapped)",
         {0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0.05f, 0, 0, 0, 1},
         kReflection,
         nullptr},
        {"unit columns that are not orthogonal",
         {1, s, 0, 0, 0, s, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
         kNotOrthonormal,
         kRotationCheck},
        {"columns of length 2",
         {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1},
         kNotOrthonormal,
         kRotationCheck},
        {"all zeros",
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
         kNotOrthonormal,
         kRotationCheck},
        {"two equal unit columns",
         {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
         kNotOrthonormal,
         kRotationCheck},
        {"columns in one plane",
         {1, 0, s, 0, 0, 1, s, 0, 0, 0, 0, 0, 0, 0, 0, 1},
         kNotOrthonormal,
         kRotationCheck},
        // Unit columns, determinant 1.2e-6.
        {"unit columns, nearly singular",
         {1, 1, 0, 0, 0, 1.2e-6f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
         kNotOrthonormal,
         kRotationCheck},
        {"columns just orthogonal enough (dot product 0.0009)",
         {1, 0.0009f, 0, 0, 0, std::sqrt(1 - 0.0009f * 0.0009f), 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
         nullptr,
         nullptr},
        {"columns not orthogonal enough (dot product 0.0011)",
         {1, 0.0011f, 0, 0, 0, std::sqrt(1 - 0.0011f * 0.0011f), 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
         kNotOrthonormal,
         kRotationCheck},
        {"translation just inside the working range",
         {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 99.99f, 0, 0, 0, 1},
         nullptr,
         nullptr},
        {"translation just outside the working range",
         {1, 0, 0, 100.01f, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
         kOutOfRange,
         nullptr},
        {"translation of 1e5 m",
         {1, 0, 0, 1e5f, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
         kOutOfRange,
         nullptr},
        {"not a number in the rotation",
         {NAN, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
         kNotOrthonormal,
         kRotationCheck},
        {"infinity in the rotation",
         {1, 0, 0, 0, 0, INFINITY, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
         kNotOrthonormal,
         kRotationCheck},
        {"translation not a number",
         {1, 0, 0, NAN, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
         kNotFinite,
         nullptr},
        {"last row 0 0 0 0",
         {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0},
         kNotHomogeneous,
         kLastRowCheck},
        {"last row 0 0 0 2",
         {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2},
         kNotHomogeneous,
         kLastRowCheck},
        {"translation in the last row",
         {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.1f, 0.2f, 0.3f, 1},
         kNotHomogeneous,
         kLastRowCheck},
    };
}

void ExpectNear(const TMatrix<float>& a, const TMatrix<float>& b, double tolerance) {
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(a.m[i], b.m[i], tolerance) << "component " << i;
}

}  // namespace

// Set directly: accepted matrices become the reference, refused ones throw
// the detector's message and change nothing (reference, file, pairs); as a
// relative reference the product is checked the same way.
TEST(PointDetectorReference, SetAcceptsAndRefusesByOneRule) {
    DetectorRig unit(rigfixture::MakeStereoRig());
    ASSERT_TRUE(unit.Init());
    const TMatrix<float> turned = TurnedReference();
    for (const ReferenceCase& c : ReferenceCases()) {
        SCOPED_TRACE(c.name);
        const TMatrix<float> m = TMatrix<float>::FromRowMajor(c.values);
        unit.detector.SetReferenceAbsolute(turned);
        const std::string file = ReferenceFile(unit);
        TMatrix<float> r;
        if (c.message == nullptr) {
            unit.detector.SetReferenceAbsolute(m);
            unit.detector.GetReference(r);
            EXPECT_EQ(r, m);
            EXPECT_EQ(ReferenceFile(unit), ReferenceText(m));
            EXPECT_EQ(unit.detector.cameraSets[0]->reference, m);
            unit.detector.SetReferenceDefault();
            unit.detector.SetReference(m);
            unit.detector.GetReference(r);
            EXPECT_EQ(r, m);
            continue;
        }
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
        EXPECT_THROW(unit.detector.SetReference(m), Norvek::TrackerException);
        unit.detector.GetReference(r);
        EXPECT_EQ(r, turned);
        EXPECT_EQ(ReferenceFile(unit), file);
        EXPECT_EQ(unit.detector.cameraSets[0]->reference, turned);
    }
}

// Stored: a new detector takes an accepted file as its reference (to the six
// digits of the file) and leaves a refused one byte for byte as it is, using
// the identity instead. A detector without cameras loads the reference just
// the same and keeps the table fast.
TEST(PointDetectorReference, StoredFilesFollowTheSameRule) {
    scripted::ScriptedCamera noCameras({});
    for (const ReferenceCase& c : ReferenceCases()) {
        SCOPED_TRACE(c.name);
        zavtest::TempDir dir;
        const TMatrix<float> m = TMatrix<float>::FromRowMajor(c.values);
        const std::string stored = ReferenceText(m);
        zavtest::WriteFile(dir.file("derovazo.ref"), stored);
        PointDetector detector(dir.path(), &noCameras);
        ASSERT_TRUE(detector.InitCameras("derovazo", false));
        TMatrix<float> r;
        detector.GetReference(r);
        if (c.message == nullptr) {
            ExpectNear(r, m, 1e-6);
        } else {
            EXPECT_EQ(r, TMatrix<float>::Identity());
        }
        EXPECT_EQ(zavtest::ReadFile(dir.file("derovazo.ref")), stored);
    }
}

// The stored reference a user cannot currently use is theirs: loading it,
// reloading the calibration, rewriting the calibration files and destroying
// the detector all leave it as it was. Only setting a reference replaces it.
TEST(PointDetectorReference, RefusedStoredFileIsNeverRewritten) {
    const std::vector<std::string> stored = {
        "[1, 0, 0, 0.5\r\n 0, 1, 0, 0\r\n 0, 0, 1, 0\r\n 0, 0, 0, 0]",  // last row 0 0 0 0
        "[2, 0, 0, 0\r\n 0, 2, 0, 0\r\n 0, 0, 2, 0\r\n 0, 0, 0, 1]",    // scaled
        "[nan, 0, 0, 0\r\n 0, 1, 0, 0\r\n 0, 0, 1, 0\r\n 0, 0, 0, 1]",  // unreadable
    };
    scripted::ScriptedCamera noCameras({});
    for (const std::string& text : stored) {
        SCOPED_TRACE(text);
        zavtest::TempDir dir;
        const std::string path = dir.file("derovazo.ref");
        zavtest::WriteFile(path, text);
        {
            PointDetector detector(dir.path(), &noCameras);
            ASSERT_TRUE(detector.InitCameras("derovazo", false));
            detector.LoadCameraCalibration();
            ASSERT_TRUE(detector.SetExtrinsicParameters({}));  // reloads as well
            TMatrix<float> r;
            detector.GetReference(r);
            EXPECT_EQ(r, TMatrix<float>::Identity());
            EXPECT_EQ(zavtest::ReadFile(path), text);
        }
        EXPECT_EQ(zavtest::ReadFile(path), text);
        EXPECT_EQ(zavtest::CountEntries(dir.path()), 1u);

        // The next detector finds the same file and refuses it again; an
        // explicit setting then replaces it.
        PointDetector next(dir.path(), &noCameras);
        ASSERT_TRUE(next.InitCameras("derovazo", false));
        EXPECT_EQ(zavtest::ReadFile(path), text);
        next.SetReference(TurnedReference());
        EXPECT_EQ(zavtest::ReadFile(path), ReferenceText(TurnedReference()));
    }

    // With cameras: the pairs get the identity too and the points are
    // reported in unit coordinates, while the file stays.
    DetectorRig unit(rigfixture::MakeStereoRig());
    zavtest::WriteFile(unit.dir.file("derovazo.ref"), stored[0]);
    ASSERT_TRUE(unit.Init());
    EXPECT_EQ(unit.detector.cameraSets[0]->reference, TMatrix<float>::Identity());
    const std::vector<TVector<float>> truth = SpreadPoints();
    ExpectEachPointOnce(truth, unit.Pass(truth), 1e-3);
    EXPECT_EQ(ReferenceFile(unit), stored[0]);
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
