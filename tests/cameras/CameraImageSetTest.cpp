// The camera pair: rectification, matching and triangulation of rig
// cameras' markers of known 3D points, the reference system, clustering and
// the epipolar line helpers.

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cameras/PairFixture.h"
#include "simcam/RigFixture.h"
#include "cameras/DistortionMap.h"

namespace {

using pairfixture::RigPair;

// Observed (distorted) pixel of a point in a camera.
TPoint<float> Observed(const KOA_CAMERA& camera, const TVector<float>& point) {
    const TPoint<double> ideal = rigfixture::IdealPixel(camera, point);
    const float in[2] = {static_cast<float>(ideal.x), static_cast<float>(ideal.y)};
    float out[2];
    koad_DistortPixel(&camera, in, out);
    return TPoint<float>(out[0], out[1]);
}

std::vector<Marker> MarkersOf(const KOA_CAMERA& camera, const std::vector<TVector<float>>& points,
                              const std::vector<size_t>& order) {
    std::vector<Marker> markers;
    for (size_t k : order) {
        Marker m{};
        const TPoint<float> p = Observed(camera, points[k]);
        m.x = p.x;
        m.y = p.y;
        markers.push_back(m);
    }
    return markers;
}

bool Apart(const TVector<float>& p, const std::vector<TVector<float>>& points, float spacing) {
    for (const TVector<float>& q : points) {
        const float dx = p.x - q.x, dy = p.y - q.y, dz = p.z - q.z;
        if (std::sqrt(dx * dx + dy * dy + dz * dz) < spacing) return false;
    }
    return true;
}

// Random points in the volume both cameras see, at least `spacing` apart.
std::vector<TVector<float>> Cloud(size_t count, unsigned seed, float spacing) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> x(-0.3f, 0.3f), y(-0.2f, 0.2f), z(1.1f, 2.0f);
    std::vector<TVector<float>> points;
    while (points.size() < count) {
        TVector<float> p(x(random), y(random), z(random));
        if (Apart(p, points, spacing)) points.push_back(p);
    }
    return points;
}

struct PairResult {
    size_t correct = 0;
    size_t wrong = 0;
    double worstError = 0;
};

// Runs one frame of the points through the pair (right markers in shuffled
// order) and checks every 3D point against the point it came from.
PairResult RunFrame(CameraImageSet& pair, const std::vector<TVector<float>>& points, unsigned seed,
                    const std::vector<TVector<float>>& predicted = {}) {
    ProcessedCameraImage& left = *pair.leftCamera;
    ProcessedCameraImage& right = *pair.rightCamera;
    std::vector<size_t> leftOrder(points.size()), rightOrder(points.size());
    for (size_t i = 0; i < points.size(); ++i) leftOrder[i] = rightOrder[i] = i;
    std::mt19937 random(seed);
    std::shuffle(rightOrder.begin(), rightOrder.end(), random);
    left.SetMarkers(MarkersOf(left.camera, points, leftOrder), 100);
    right.SetMarkers(MarkersOf(right.camera, points, rightOrder), 100);

    StereoCorrespondence::Params params;
    params.epiError = 0.0085 * left.camera.height;
    pair.Find3DPoints(predicted, params, false);

    PairResult result;
    std::set<int> lefts, rights;
    for (const Point3D& p : pair.points) {
        EXPECT_TRUE(lefts.insert(p.leftIndex).second);
        EXPECT_TRUE(rights.insert(p.rightIndex).second);
        const size_t truth = leftOrder[static_cast<size_t>(p.leftIndex)];
        if (rightOrder[static_cast<size_t>(p.rightIndex)] != truth) {
            ++result.wrong;
            continue;
        }
        ++result.correct;
        const TVector<float>& t = points[truth];
        const double error =
            std::sqrt(std::pow(p.position.x - t.x, 2) + std::pow(p.position.y - t.y, 2) +
                      std::pow(p.position.z - t.z, 2));
        result.worstError = std::max(result.worstError, error);
        EXPECT_GE(p.rowDistance, 0);
        EXPECT_GT(p.matchCost, 0);
    }
    return result;
}

// Rigid targets of four markers within 8 cm, spread over the volume; no two
// markers closer than 2 cm.
std::vector<TVector<float>> Targets(size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> x(-0.3f, 0.3f), y(-0.2f, 0.2f), z(1.1f, 2.0f);
    std::uniform_real_distribution<float> local(-0.04f, 0.04f);
    std::vector<TVector<float>> points;
    while (points.size() < count) {
        const TVector<float> centre(x(random), y(random), z(random));
        for (int k = 0; k < 4 && points.size() < count;) {
            TVector<float> p(centre.x + local(random), centre.y + local(random),
                             centre.z + local(random));
            if (Apart(p, points, 0.02f)) {
                points.push_back(p);
                ++k;
            }
        }
    }
    return points;
}

// The points without those that come within 3 pixels of an earlier one in
// either camera's image: such markers merge into one blob in a real camera,
// and their two possible pairings would triangulate only millimetres apart.
std::vector<TVector<float>> DistinctInImages(const std::vector<TVector<float>>& points,
                                             const CameraImageSet& pair) {
    std::vector<TVector<float>> kept;
    std::vector<TPoint<double>> left, right;
    for (const TVector<float>& p : points) {
        const TPoint<double> l = rigfixture::IdealPixel(pair.leftCamera->camera, p);
        const TPoint<double> r = rigfixture::IdealPixel(pair.rightCamera->camera, p);
        bool distinct = true;
        for (size_t k = 0; k < kept.size(); ++k) {
            distinct = distinct && std::hypot(l.x - left[k].x, l.y - left[k].y) >= 3 &&
                       std::hypot(r.x - right[k].x, r.y - right[k].y) >= 3;
        }
        if (distinct) {
            kept.push_back(p);
            left.push_back(l);
            right.push_back(r);
        }
    }
    return kept;
}

// Three flat targets facing the unit at different heights and depths; two
// markers of each share a row.
std::vector<TVector<float>> SeparatedTargets() {
    const float centres[][3] = {{-0.2f, -0.1f, 1.3f}, {0.15f, 0.0f, 1.6f}, {-0.05f, 0.12f, 1.9f}};
    const float shape[][3] = {
        {0, 0, 0}, {0.05f, 0, 0}, {0, 0.04f, 0}, {0.03f, 0.06f, 0.01f}, {-0.04f, 0.02f, 0}};
    std::vector<TVector<float>> points;
    for (const auto& c : centres) {
        for (const auto& m : shape) points.emplace_back(c[0] + m[0], c[1] + m[1], c[2] + m[2]);
    }
    return points;
}

// The points moved by up to a millimetre, as a tracker predicts them.
std::vector<TVector<float>> Predictions(const std::vector<TVector<float>>& points, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> noise(-0.0006f, 0.0006f);
    std::vector<TVector<float>> predicted;
    for (const TVector<float>& p : points) {
        predicted.emplace_back(p.x + noise(random), p.y + noise(random), p.z + noise(random));
    }
    return predicted;
}

KOA::CameraIntrinsics DistortedLens() {
    KOA::CameraIntrinsics lens;
    lens.distortion[0] = -0.2f;
    lens.distortion[1] = 0.05f;
    return lens;
}

TEST(CameraPair, PredictedPointsAreAllMatchedAndTriangulatedBack) {
    // Four cameras with their correction maps, shared by all six pairs as in
    // the point detector.
    rigfixture::Rig four = rigfixture::MakeFourCameraRig(DistortedLens());
    std::vector<std::unique_ptr<ProcessedCameraImage>> cameras;
    for (int c = 0; c < 4; ++c) {
        cameras.emplace_back(new ProcessedCameraImage(c));
        cameras.back()->camera = four[static_cast<size_t>(c)];
        cameras.back()->camera.dist2cormap = nullptr;
        koad_create_dist2cormap(&cameras.back()->camera);
    }
    const std::pair<size_t, size_t> pairs[] = {{0, 1}, {0, 2}, {1, 2}, {0, 3}, {1, 3}, {2, 3}};
    for (const auto& lr : pairs) {
        CameraImageSet pair(0, cameras[lr.first].get(), cameras[lr.second].get());
        pair.InitPair();
        for (unsigned seed = 1; seed <= 4; ++seed) {
            SCOPED_TRACE(testing::Message()
                         << "pair " << lr.first << lr.second << " seed " << seed);
            const std::vector<TVector<float>> points =
                DistinctInImages(seed % 2 ? Targets(40, seed) : Cloud(40, seed, 0.02f), pair);
            EXPECT_GE(points.size(), 30u);
            const PairResult r = RunFrame(pair, points, seed, Predictions(points, seed));
            EXPECT_EQ(r.wrong, 0u);
            EXPECT_EQ(r.correct, points.size());
            EXPECT_LT(r.worstError, 0.0005);
        }
    }
}

TEST(CameraPair, TargetsAreMatchedWithoutPredictionsOnAStereoRig) {
    rigfixture::StereoOptions options;
    options.intrinsics = DistortedLens();
    rigfixture::Rig stereo = rigfixture::MakeStereoRig(options);
    RigPair rig(stereo, 0, 1);
    const std::vector<TVector<float>> points = SeparatedTargets();
    for (unsigned seed = 1; seed <= 5; ++seed) {
        SCOPED_TRACE(seed);
        const PairResult r = RunFrame(*rig.pair, points, seed);
        EXPECT_EQ(r.wrong, 0u);
        EXPECT_EQ(r.correct, points.size());
        EXPECT_LT(r.worstError, 0.0005);
    }
}

class CameraPairTest : public testing::Test {
protected:
    // The pair's correction maps take a while to build; one pair serves all
    // tests, each setting the markers and reference it needs.
    static void SetUpTestSuite() {
        stereo_ = new rigfixture::Rig(rigfixture::MakeStereoRig());
        shared_ = new RigPair(*stereo_, 0, 1);
    }
    static void TearDownTestSuite() {
        delete shared_;
        delete stereo_;
    }
    void SetUp() override {
        rig_.pair->SetReference(TMatrix<float>::Identity());
        rig_.pair->stereoMethod = 0;
        rig_.left.image = nullptr;
    }

    // Rectified markers of the points, in the same order in both cameras.
    void SetPoints(const std::vector<TVector<float>>& points) {
        std::vector<TPoint<float>> l(points.size()), r(points.size());
        for (size_t i = 0; i < points.size(); ++i) rig_.Project(points[i], l[i], r[i]);
        rig_.SetRectified(l, r);
    }

    static rigfixture::Rig* stereo_;
    static RigPair* shared_;
    RigPair& rig_ = *shared_;
    const std::vector<TVector<float>> none_{};
    StereoCorrespondence::Params params_;
};

rigfixture::Rig* CameraPairTest::stereo_ = nullptr;
RigPair* CameraPairTest::shared_ = nullptr;

// Points on well separated rows, so that each matches on its row alone.
const std::vector<TVector<float>> kSeparated = {
    {-0.1f, -0.12f, 1.2f}, {0.12f, 0.0f, 1.5f}, {0.0f, 0.15f, 1.8f}};

TEST_F(CameraPairTest, ReferenceSystemTransformsThePositions) {
    TMatrix<float> translation = TMatrix<float>::Identity();
    translation(0, 3) = 0.5f;
    translation(1, 3) = -0.25f;
    translation(2, 3) = 1.0f;
    // Singular: the inverse cannot be formed, so positions are multiplied by
    // the reference itself.
    TMatrix<float> singular = TMatrix<float>::Identity();
    singular(2, 2) = 0;
    singular(0, 3) = 0.1f;
    struct Case {
        const char* name;
        TMatrix<float> reference;
        bool singular;
    };
    const Case cases[] = {{"identity", TMatrix<float>::Identity(), false},
                          {"translation", translation, false},
                          {"singular", singular, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStdout();
        rig_.pair->SetReference(c.reference);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, c.singular ? "Singular matrix in Matrix::Inverse()\n" : "");

        SetPoints(kSeparated);
        rig_.pair->DoStereoMatching(none_, params_);
        ASSERT_EQ(rig_.pair->points.size(), kSeparated.size());
        for (size_t i = 0; i < kSeparated.size(); ++i) {
            const Point3D& p = rig_.pair->points[i];
            const TVector<float>& t = kSeparated[i];
            TVector<float> expected(t.x - 0.5f, t.y + 0.25f, t.z - 1.0f);
            if (c.reference == TMatrix<float>::Identity()) expected = t;
            if (c.singular) expected = TVector<float>(t.x + 0.1f, t.y, 0);
            EXPECT_NEAR(p.position.x, expected.x, 1e-4);
            EXPECT_NEAR(p.position.y, expected.y, 1e-4);
            EXPECT_NEAR(p.position.z, expected.z, 1e-4);
            EXPECT_EQ(p.position.w, 1);
            EXPECT_EQ(p.leftIndex, static_cast<int>(i));
            EXPECT_EQ(p.rightIndex, static_cast<int>(i));
        }
    }
}

TEST_F(CameraPairTest, MatchesNeedRowsCloserThanTheToleranceAndPositiveDisparity) {
    struct Case {
        const char* name;
        TPoint<float> left;
        TPoint<float> right;
        size_t points;
    };
    const Case cases[] = {
        {"rows 3.9 px apart", {300, 100}, {250, 103.9f}, 1},
        {"rows exactly at the tolerance", {300, 100}, {250, 104}, 0},
        {"right marker right of the left one", {250, 100}, {300, 100}, 0},
        {"no disparity", {250, 100}, {250, 100}, 0},
    };
    params_.epiError = 4;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig_.SetRectified({c.left}, {c.right});
        rig_.pair->DoStereoMatching(none_, params_);
        ASSERT_EQ(rig_.pair->points.size(), c.points);
        if (c.points == 1) {
            const Point3D& p = rig_.pair->points[0];
            EXPECT_FLOAT_EQ(p.rowDistance, std::fabs(c.left.y - c.right.y));
            EXPECT_NEAR(p.matchCost, 1 / (1 + 0.2 * p.rowDistance), 1e-5);
            EXPECT_EQ(p.id, -1);
            EXPECT_EQ(p.modelIndex, -1);
        }
    }
}

TEST_F(CameraPairTest, NoPointsFromACameraWithoutMarkers) {
    for (int method : {0, 1}) {
        SCOPED_TRACE(method);
        rig_.pair->stereoMethod = method;
        SetPoints(kSeparated);
        rig_.pair->DoEpiMatch(none_, params_);
        EXPECT_EQ(rig_.pair->points.size(), kSeparated.size());
        // A pass without a new frame: the markers are cleared while the
        // rectified points of the last frame stay.
        rig_.left.Clear();
        rig_.pair->DoEpiMatch(none_, params_);
        EXPECT_TRUE(rig_.pair->points.empty());
    }
}

TEST_F(CameraPairTest, RowTableMethodPairsEveryMarkerNearTheRow) {
    rig_.pair->stereoMethod = 1;
    // Two right markers on the row of the one left marker: both pairs become
    // points, lower rows first, and no one-to-one choice is made.
    rig_.SetRectified({{300, 50.2f}}, {{250, 52.9f}, {200, 49.5f}, {260, 90}});
    rig_.pair->DoEpiMatch(none_, params_);
    ASSERT_EQ(rig_.pair->points.size(), 2u);
    EXPECT_EQ(rig_.pair->points[0].rightIndex, 1);
    EXPECT_EQ(rig_.pair->points[1].rightIndex, 0);
    EXPECT_EQ(rig_.pair->points[0].matchCost, -1);
}

// Every row-table candidate is triangulated, but a pair with no or negative
// disparity (the right marker not left of the left one) lies at infinity or
// behind the cameras: it gives no point instead of a wrong one.
TEST_F(CameraPairTest, RowTableCandidatesThatCannotBeTriangulatedGiveNoPoint) {
    rig_.pair->stereoMethod = 1;
    const std::vector<TPoint<float>> left = {{250, 100}, {300, -50}};
    const std::vector<TPoint<float>> right = {
        {300, 100.5f},  // right of left marker 0
        {250, 101},     // straight below left marker 0
        {250, -49},     // 50 px left of left marker 1
    };
    rig_.SetRectified(left, right);
    // All three are candidates of the row table.
    RowTableMatcher matcher;
    std::vector<std::pair<int, int>> candidates;
    matcher.Run(left, right, candidates);
    EXPECT_EQ(candidates, (std::vector<std::pair<int, int>>{{0, 0}, {0, 1}, {1, 2}}));

    rig_.pair->DoEpiMatch(none_, params_);
    ASSERT_EQ(rig_.pair->points.size(), 1u);
    const Point3D& p = rig_.pair->points[0];
    EXPECT_EQ(p.leftIndex, 1);
    EXPECT_EQ(p.rightIndex, 2);
    EXPECT_GT(p.position.z, 0);
    EXPECT_FLOAT_EQ(p.rowDistance, 1);
    EXPECT_EQ(p.matchCost, -1);

    // Only failing candidates: no points at all.
    rig_.SetRectified({left[0]}, {right[0], right[1]});
    rig_.pair->DoEpiMatch(none_, params_);
    EXPECT_TRUE(rig_.pair->points.empty());
}

TEST_F(CameraPairTest, ClusteringKeepsOnlyGroupedPoints) {
    auto at = [](float x, float y) {
        Point3D p;
        p.position = TVector<float>(x, y, 1.5f);
        return p;
    };
    const float h = std::sqrt(0.31f * 0.31f - 0.145f * 0.145f);
    struct Case {
        const char* name;
        std::vector<Point3D> points;
        std::vector<float> keptX;
    };
    const Case cases[] = {
        {"pair 0.29 m apart and a point 0.31 m from both",
         {at(0, 0), at(0.145f, h + 0.001f), at(0.29f, 0)},
         {0, 0.29f}},
        {"a single point", {at(0, 0)}, {}},
        {"a chain of neighbours",
         {at(0, 0), at(0.25f, 0), at(0.5f, 0), at(2, 0)},
         {0, 0.25f, 0.5f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig_.pair->points = c.points;
        rig_.pair->ClusterPoints();
        std::vector<float> x;
        for (const Point3D& p : rig_.pair->points) x.push_back(p.position.x);
        std::sort(x.begin(), x.end());
        EXPECT_EQ(x, c.keptX);
    }
}

TEST_F(CameraPairTest, ProjectionInvertsTriangulation) {
    for (const TVector<float>& t : kSeparated) {
        TVector<float> point = t;
        TPoint<float> l(0, 0), r(0, 0);
        rig_.pair->Compute2DPoint(point, l, r);
        const TPoint<double> il = rigfixture::IdealPixel(rig_.left.camera, t);
        const TPoint<double> ir = rigfixture::IdealPixel(rig_.right.camera, t);
        EXPECT_NEAR(l.x, il.x, 0.01);
        EXPECT_NEAR(l.y, il.y, 0.01);
        EXPECT_NEAR(r.x, ir.x, 0.01);
        EXPECT_NEAR(r.y, ir.y, 0.01);
    }
}

TEST_F(CameraPairTest, EpiLineRunsThroughTheMarkerAcrossTheImage) {
    const TPoint<float> marker(200, 300);
    rig_.left.correctedPoints = {marker};
    GreyscaleImage image(800, 600);
    for (GreyscaleImage* attached : {static_cast<GreyscaleImage*>(nullptr), &image}) {
        SCOPED_TRACE(attached ? "image attached" : "no image");
        rig_.left.image = attached;
        const float width = attached ? 800.0f : 640.0f;
        TPoint<float> a(-1, -1), b(-1, -1);
        rig_.pair->EpiLine(0, 0, a, b);
        EXPECT_FLOAT_EQ(a.x, width);
        EXPECT_NEAR(b.x, 0, 1e-3);
        // The marker lies on the line from a to b.
        const float cross = (b.x - a.x) * (marker.y - a.y) - (b.y - a.y) * (marker.x - a.x);
        EXPECT_NEAR(cross / std::hypot(b.x - a.x, b.y - a.y), 0, 0.05);
    }
    // A marker that does not exist leaves the ends alone.
    TPoint<float> a(-1, -1), b(-2, -2);
    rig_.pair->EpiLine(0, 1, a, b);
    rig_.pair->EpiLine(2, 0, a, b);
    EXPECT_EQ(a, TPoint<float>(-1, -1));
    EXPECT_EQ(b, TPoint<float>(-2, -2));

    // A vertical line goes onto the top and bottom borders instead.
    rig_.left.image = nullptr;
    TPoint<float> top(100, 50), bottom(100, 70);
    rig_.pair->AdjustToImage(top, bottom);
    EXPECT_EQ(top, TPoint<float>(100, 0));
    EXPECT_EQ(bottom, TPoint<float>(100, 480));
}

TEST_F(CameraPairTest, IndicesOutsideTheMarkerListsAreRefused) {
    SetPoints(kSeparated);
    Point3D p;
    EXPECT_FALSE(rig_.pair->Compute3DPoint(3, 0, p));
    EXPECT_FALSE(rig_.pair->Compute3DPoint(0, -1, p));
    EXPECT_EQ(p.leftIndex, -1);
    EXPECT_TRUE(rig_.pair->Compute3DPoint(1, 1, p));
    TPoint<float> out(7, 7);
    rig_.pair->RectifyPoint(0, 99, out);
    rig_.pair->RectifyPoint(5, 0, out);
    EXPECT_EQ(out, TPoint<float>(7, 7));
}

TEST(CameraPairLines, IntersectLineLine) {
    struct Case {
        TPoint<float> p, d, q, e;
        int result;
        TPoint<float> out;
    };
    const TPoint<float> untouched(-9, -9);
    const Case cases[] = {
        {{0, 5}, {1, 0}, {3, 0}, {0, 1}, 1, {3, 5}},
        {{0, 5}, {-1, 0}, {3, 0}, {0, 1}, 1, {3, 5}},    // direction reversed
        {{0, 5}, {1, 0}, {3, 0}, {2, 0}, 0, untouched},  // parallel
        {{0, 0}, {1, 1}, {4, 0}, {0, 1}, 1, {4, 4}},
    };
    for (const Case& c : cases) {
        TPoint<float> out = untouched;
        EXPECT_EQ(IntersectLineLine(c.p, c.d, c.q, c.e, out), c.result);
        EXPECT_EQ(out, c.out);
    }
    // The result may overwrite the first line's point.
    TPoint<float> p(0, 5);
    EXPECT_EQ(
        IntersectLineLine(p, TPoint<float>(1, 0), TPoint<float>(3, 0), TPoint<float>(0, 1), p), 1);
    EXPECT_EQ(p, TPoint<float>(3, 5));
}

}  // namespace
