// The point detector end to end on the simulated camera plug-in, loaded from
// its plug-in list and paced in lock-step, with two cameras (one pair), three
// (three pairs, merged) and four (six pairs): every marker that a pair sees
// is reported once at its true position, wrong matches stay rare,
// identifiers persist while markers move smoothly, and the points are as
// accurate as triangulating the observations with the true correspondences.
//
// Which 2D marker came from which simulated marker is known from the
// plug-in's ground truth, so every point can be checked. Losses and wrong
// matches that the stereo correspondence of a single pair cannot always
// avoid are bounded rather than excluded; everything the detector decides
// itself (the merge of pairs, identifiers, positions) is checked exactly.
// The bounds are the figures of this scene with a small margin, so they
// catch a matcher that gets worse.
//
// Markers whose images lie within a marker's diameter of each other are one
// blob for a real camera, and the two-camera scenes have the simulator
// deliver them so: with the two images of one marker pair coinciding in one
// camera, no matcher can tell which marker is which. A point built from such
// a blob is counted apart, as the blob stands for both markers.
//
// What a single pair still gets wrong now and then: the neighbourhood cost
// compares a marker's image neighbours in both cameras, and neighbours at
// another depth (another target crossing in the image, a blob in one camera
// only) shift by another disparity. A true match can then find too few
// agreeing neighbours and cost 1000, while a neighbour on the same row
// scores better; the marker is lost or matched to that neighbour. In this
// scene that happens in a few frames of the orbit, never in the random
// motion of the accuracy test. With three or four cameras the other pairs
// still find such a marker (a wrong match far from every marker stays a point
// of its own, see below), and for the targets it follows the tracker's
// predicted marker positions decide such cases.

#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cameras/PointDetectorFixture.h"
#include "cameras/CameraPluginLoader.h"
#include "simcam/SimCamTruth.h"

namespace {

constexpr int kGhost = -2;
constexpr int kBlob = -3;

// Targets 1.1 to 2 m ahead: one with three markers in a row (on one image row
// of both cameras while it is level, so the rows are ambiguous), two
// generated constellations and two loose markers, one far behind the others.
std::string Scene(const std::string& motion) {
    const std::string m = "<motion>" + motion + "</motion>";
    return "<target><marker>-0.05 0 0</marker><marker>0 0 0</marker>"
           "<marker>0.06 0 0</marker><marker>0 0.07 0.02</marker>" +
           m +
           "<position>-0.15 0.05 1.4</position><radius>0.1</radius><period>6</period>"
           "<amplitude>0.08</amplitude></target>"
           "<target><markerCount>5</markerCount><size>0.12</size>" +
           m +
           "<position>0.15 -0.08 1.7</position><radius>0.15</radius><period>5</period>"
           "<axis>0 1 0.3</axis></target>"
           "<target><markerCount>4</markerCount><size>0.1</size>" +
           m +
           "<position>0.05 0.15 1.2</position><radius>0.08</radius><period>4</period>"
           "<axis>1 0 0</axis></target>"
           "<looseMarker>" +
           m +
           "<position>-0.2 -0.15 1.6</position></looseMarker>"
           "<looseMarker><position>0.22 0.12 1.9</position></looseMarker>";
}

// Markers closer than 5 pixels in an image form one blob: the image of a
// 12 mm marker at 1.4 m on these rigs is about that wide.
const char* const kBlobs = "<mergeDistance>5</mergeDistance>";
const char* const kNoisy = "<noise>0.1</noise><shuffle>1</shuffle>";
const char* const kMessy =
    "<noise>0.1</noise><dropout>0.03</dropout><ghosts>2</ghosts><shuffle>1</shuffle>";

using MarkerKey = std::pair<int, int>;

MarkerKey Key(const SimCamMarkerOrigin& origin) {
    return {origin.targetId, origin.markerId};
}

double Distance(const TVector<float>& p, const double* q) {
    return std::hypot(p.x - q[0], p.y - q[1], p.z - q[2]);
}

// The simulated unit: calibration files, the plug-in loaded from its list,
// and a detector with the tracking settings.
struct SimUnit {
    SimUnit(rigfixture::Rig r, const std::string& settings) : rig(std::move(r)) {
        std::vector<std::string> keys = simfixture::WriteCalibrations(rig, dir.path());
        camera = simfixture::LoadCamera(
            loader, dir.path(),
            simfixture::PluginList({simfixture::CameraSettings(keys, dir.path()) +
                                    "<pacing>lockstep</pacing>" + settings}));
        truthOf = SimCamFindGroundTruth(simfixture::LibraryPath().c_str());
        detector = std::make_unique<PointDetector>(dir.path(), camera);
        ok = truthOf != nullptr && detector->InitCameras("derovazo", false);
        detector->Reset();
        detectorfixture::UseTrackingSettings(*detector);
        for (std::size_t c = 0; c < rig.size(); ++c)
            projections.push_back(rigfixture::Projection(rig[c]));
    }
    ~SimUnit() {
        if (detector) detector->StopCameras();
    }

    // One pass, with the predicted marker positions a tracker would hand over.
    void Pass(const std::vector<TVector<float>>& predicted = {}) {
        detector->Find3DPoints(predicted);
        truthOf(camera, &truth);
    }

    SimCamMarkerOrigin Origin(int c, int index) const {
        return SimCamOriginOf(detector->cameras[c]->markers[index]);
    }

    zavtest::TempDir dir;
    rigfixture::Rig rig;
    Norvek::CameraPluginLoader loader;
    Norvek::ICameraPlugin* camera = nullptr;
    SimCamGroundTruthFunction truthOf = nullptr;
    std::unique_ptr<PointDetector> detector;
    ProjectionMatrixList projections;
    SimCamTruth truth;
    bool ok = false;
};

// What a run got right and wrong.
struct RunReport {
    int frames = 0;
    int seen = 0;          // truth markers that some pair saw, summed over frames
    int missing = 0;       // of those, not reported
    int lostInMerge = 0;   // of those, matched by some pair of several
    int duplicates = 0;    // reported more than once
    int misplaced = 0;     // away from the truth, or from the triangulation of its observations
    int mismatched = 0;    // points joining the 2D markers of two different real markers
    int unexplained = 0;   // points near no marker and built from no simulated ghost
    int ghostPoints = 0;   // points built from a simulated ghost marker
    int blobPoints = 0;    // points built from a blob of several markers
    int idChanges = 0;     // a marker reported in consecutive frames changed identifier
    int duplicateIds = 0;  // two points of one frame with one identifier
    int negativeIds = 0;
    double squaredError = 0.0;      // of the points, against the truth
    double bestSquaredError = 0.0;  // of the same observations triangulated directly
    int errorCount = 0;

    double Rms() const { return std::sqrt(squaredError / std::max(1, errorCount)); }
    double BestRms() const { return std::sqrt(bestSquaredError / std::max(1, errorCount)); }
};

void PrintTo(const RunReport& r, std::ostream* os) {
    *os << "frames " << r.frames << ", seen " << r.seen << ", missing " << r.missing
        << " (lost in the merge " << r.lostInMerge << "), duplicates " << r.duplicates
        << ", misplaced " << r.misplaced << ", mismatched " << r.mismatched << ", unexplained "
        << r.unexplained << ", ghost points " << r.ghostPoints << ", blob points " << r.blobPoints
        << ", identifier changes " << r.idChanges << ", rms " << 1000.0 * r.Rms() << " mm (best "
        << 1000.0 * r.BestRms() << " mm)";
}

// True when some camera has a simulated ghost marker within 2 pixels of the
// point's projection: the point may have been built from that ghost.
bool NearGhost(const SimUnit& unit, const TVector<float>& position) {
    for (std::size_t c = 0; c < unit.rig.size(); ++c) {
        const TPoint<double> pixel = rigfixture::IdealPixel(unit.rig[c], position);
        const ProcessedCameraImage& camera = *unit.detector->cameras[c];
        for (std::size_t k = 0; k < camera.markers.size(); ++k) {
            if (SimCamOriginOf(camera.markers[k]).targetId != kGhost) continue;
            if (std::hypot(camera.correctedPoints[k].x - pixel.x,
                           camera.correctedPoints[k].y - pixel.y) < 2.0)
                return true;
        }
    }
    return false;
}

// The truth marker a two-camera point stands for, or -1 for a wrong or ghost
// match (counted). Its position must be that of its two observations
// triangulated directly.
int OwnerOfPairPoint(const SimUnit& unit, const Point3D& p, RunReport& report) {
    const SimCamMarkerOrigin left = unit.Origin(0, p.leftIndex);
    const SimCamMarkerOrigin right = unit.Origin(1, p.rightIndex);
    if (left.targetId == kGhost || right.targetId == kGhost) {
        ++report.ghostPoints;
        return -1;
    }
    if (left.targetId == kBlob || right.targetId == kBlob) {
        ++report.blobPoints;
        return -1;
    }
    if (Key(left) != Key(right)) {
        ++report.mismatched;
        return -1;
    }
    const TPoint<float>& l = unit.detector->cameras[0]->correctedPoints[p.leftIndex];
    const TPoint<float>& r = unit.detector->cameras[1]->correctedPoints[p.rightIndex];
    Eigen::Matrix2Xd views(2, 2);
    views << l.x, r.x, l.y, r.y;
    Eigen::Vector3d best;
    if (!NViewTriangulateAlgebraic(views, unit.projections, &best) ||
        Distance(p.position, best.data()) > 1e-3)
        ++report.misplaced;
    for (std::size_t t = 0; t < unit.truth.markers.size(); ++t) {
        const SimCamTruthMarker& marker = unit.truth.markers[t];
        if (Key(left) != MarkerKey(marker.targetId, marker.markerId)) continue;
        report.bestSquaredError += (best - Eigen::Vector3d(marker.position)).squaredNorm();
        report.squaredError += std::pow(Distance(p.position, marker.position), 2);
        ++report.errorCount;
        return static_cast<int>(t);
    }
    return -1;
}

// Finds the pair point a merged point was triangulated from (the pair point
// with its two 2D point indices whose views triangulate to its position) and
// gives the simulated origins of its two 2D markers. False when no pair point
// fits.
bool MergedOrigins(const SimUnit& unit, const Point3D& p, SimCamMarkerOrigin& left,
                   SimCamMarkerOrigin& right) {
    for (const CameraImageSet* set : unit.detector->sortedCameraSets) {
        const int a = set->leftCamera->index;
        const int b = set->rightCamera->index;
        for (const Point3D& q : set->points) {
            if (q.leftIndex != p.leftIndex || q.rightIndex != p.rightIndex) continue;
            const TPoint<float>& l = set->leftCamera->correctedPoints[q.leftIndex];
            const TPoint<float>& r = set->rightCamera->correctedPoints[q.rightIndex];
            Eigen::Matrix2Xd views(2, 2);
            views << l.x, r.x, l.y, r.y;
            Eigen::Vector3d x;
            if (!NViewTriangulateAlgebraic(views, {unit.projections[a], unit.projections[b]}, &x) ||
                Distance(p.position, x.data()) > 1e-3)
                continue;
            left = unit.Origin(a, q.leftIndex);
            right = unit.Origin(b, q.rightIndex);
            return true;
        }
    }
    return false;
}

// The truth marker a merged point stands for: the nearest within tolerance,
// or -1. A point built from a simulated ghost marker stands for none. Away
// from every marker, a point built from the 2D markers of two different real
// markers is a wrong stereo match that the merge keeps as it lies apart from
// the markers; any other point there is unexplained. (Near a marker such a
// point stands for it: two markers whose images coincide in one camera.)
int OwnerOfMergedPoint(const SimUnit& unit, const Point3D& p, double tolerance, RunReport& report) {
    SimCamMarkerOrigin left, right;
    const bool known = MergedOrigins(unit, p, left, right);
    if (known && (left.targetId == kGhost || right.targetId == kGhost)) {
        ++report.ghostPoints;
        return -1;
    }
    int owner = -1;
    double nearest = tolerance;
    for (std::size_t t = 0; t < unit.truth.markers.size(); ++t) {
        const double d = Distance(p.position, unit.truth.markers[t].position);
        if (d < nearest) {
            nearest = d;
            owner = static_cast<int>(t);
        }
    }
    if (owner < 0) {
        if (known && Key(left) != Key(right)) {
            ++report.mismatched;
        } else if (NearGhost(unit, p.position)) {
            ++report.ghostPoints;
        } else {
            ++report.unexplained;
        }
        return -1;
    }
    report.squaredError += nearest * nearest;
    ++report.errorCount;
    return owner;
}

// Whether some pair matched the marker's own 2D markers in both cameras.
bool MatchedByAPair(const SimUnit& unit, const MarkerKey& key) {
    for (const CameraImageSet* set : unit.detector->sortedCameraSets) {
        for (const Point3D& q : set->points) {
            if (Key(unit.Origin(set->leftCamera->index, q.leftIndex)) == key &&
                Key(unit.Origin(set->rightCamera->index, q.rightIndex)) == key)
                return true;
        }
    }
    return false;
}

// Checks one pass; `ids` carries each marker's identifier from the frame
// before.
void CheckPass(const SimUnit& unit, RunReport& report, std::map<MarkerKey, int>& ids) {
    ++report.frames;
    const std::vector<Point3D>& points = unit.detector->points;
    std::set<int> frameIds;
    for (const Point3D& p : points) {
        if (!frameIds.insert(p.id).second) ++report.duplicateIds;
        if (p.id < 0) ++report.negativeIds;
    }
    const bool pair = unit.rig.size() == 2;
    std::vector<int> owner;
    for (const Point3D& p : points)
        owner.push_back(pair ? OwnerOfPairPoint(unit, p, report)
                             : OwnerOfMergedPoint(unit, p, 0.015, report));

    // The cameras that saw each marker in this frame.
    std::map<MarkerKey, int> cameras;
    for (const auto& camera : unit.detector->cameras) {
        std::set<MarkerKey> keys;
        for (const Marker& m : camera->markers) keys.insert(Key(SimCamOriginOf(m)));
        for (const MarkerKey& key : keys) ++cameras[key];
    }
    std::map<MarkerKey, int> nextIds;
    for (std::size_t t = 0; t < unit.truth.markers.size(); ++t) {
        const MarkerKey key(unit.truth.markers[t].targetId, unit.truth.markers[t].markerId);
        if (cameras[key] < 2) continue;
        ++report.seen;
        int hits = 0;
        for (std::size_t i = 0; i < points.size(); ++i) {
            if (owner[i] != static_cast<int>(t)) continue;
            ++hits;
            nextIds[key] = points[i].id;
            const auto previous = ids.find(key);
            if (previous != ids.end() && previous->second != points[i].id) ++report.idChanges;
        }
        if (hits == 0) ++report.missing;
        if (hits == 0 && !pair && MatchedByAPair(unit, key)) ++report.lostInMerge;
        if (hits > 1) ++report.duplicates;
    }
    ids.swap(nextIds);
}

// Where each target marker will be in the next frame if it keeps its
// velocity: what the tracker predicts for the markers of the targets it
// follows. Loose markers get no prediction.
std::vector<TVector<float>> PredictTargetMarkers(const SimCamTruth& before,
                                                 const SimCamTruth& now) {
    std::vector<TVector<float>> predicted;
    for (const SimCamTruthMarker& m : now.markers) {
        if (m.targetId < 0) continue;
        for (const SimCamTruthMarker& b : before.markers) {
            if (b.targetId != m.targetId || b.markerId != m.markerId) continue;
            predicted.emplace_back(static_cast<float>(2 * m.position[0] - b.position[0]),
                                   static_cast<float>(2 * m.position[1] - b.position[1]),
                                   static_cast<float>(2 * m.position[2] - b.position[2]));
        }
    }
    return predicted;
}

// Runs the frames; with `predict` each pass gets the target markers'
// predicted positions.
RunReport RunFrames(SimUnit& unit, int frames, bool predict = false) {
    RunReport report;
    std::map<MarkerKey, int> ids;
    SimCamTruth before;
    for (int f = 0; f < frames; ++f) {
        const SimCamTruth now = unit.truth;
        unit.Pass(predict ? PredictTargetMarkers(before, now) : std::vector<TVector<float>>());
        before = now;
        CheckPass(unit, report, ids);
    }
    return report;
}

// Expectations that hold for every run: what the detector decides itself.
void ExpectSoundPoints(const RunReport& r) {
    EXPECT_GT(r.seen, 0);
    EXPECT_EQ(r.duplicateIds, 0);
    EXPECT_EQ(r.negativeIds, 0);
    EXPECT_EQ(r.misplaced, 0);
}

}  // namespace

// One pair: the detector's points are the pair's matches, each at the
// triangulation of its two observations, and no marker is reported twice.
// With motion, noise, dropouts, ghosts and shuffled order the losses and
// wrong matches of the stereo correspondence stay rare.
TEST(PointDetectorEndToEnd, TwoCamerasReportEachMarkerOnce) {
    struct Case {
        const char* name;
        std::string settings;
        int frames;
        double missing;     // largest share of seen markers not reported
        double mismatched;  // largest share of wrong matches
    };
    // Seen with this scene: static none missing; static, noisy 4 of 3000
    // missing; orbit, noisy 174 of 4076 missing and 5 wrong matches (see
    // above); random, messy 99 of 3913 missing and 2 wrong, markers whose
    // own image was missing in the other camera.
    const Case cases[] = {
        {"static", Scene("static"), 50, 0.0, 0.0},
        {"static, noisy", Scene("static") + kNoisy, 200, 0.003, 0.0},
        {"orbit, noisy", Scene("orbit") + kNoisy, 300, 0.05, 0.002},
        {"random, messy", Scene("random") + kMessy, 300, 0.035, 0.001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimUnit unit(rigfixture::MakeStereoRig(), c.settings + kBlobs);
        ASSERT_TRUE(unit.ok);
        const RunReport r = RunFrames(unit, c.frames);
        SCOPED_TRACE(::testing::PrintToString(r));
        ExpectSoundPoints(r);
        EXPECT_EQ(r.duplicates, 0);
        EXPECT_LE(r.missing, c.missing * r.seen);
        EXPECT_LE(r.mismatched, c.mismatched * r.seen);
    }
}

// Several pairs, merged: a marker that several pairs see is reported exactly
// once, at the truth, and a marker that some pair matched is not lost in the
// merge beyond the rare case below. Markers that no pair matched are bounded
// as for one pair.
//
// A wrong stereo match of one pair that lies 0.028 m or more from every
// marker stays a point: the merge cannot tell it from a marker that only one
// pair sees (one on a camera's ray through another marker, say), and it
// never gives up such a point. Those points are counted as mismatched and
// bounded. A wrong match that comes first in merge order and lies within
// 0.028 m of the marker whose 2D point it shares takes in that marker's pair
// points and, with no third pair to outvote it, keeps its own views: the
// marker is then reported up to 0.028 m off (seen once in 4485 markers).
namespace {

struct MergedCase {
    const char* name;
    std::string settings;
    int frames;
    double faults;      // largest share of missing and unexplained points
    double mismatched;  // largest share of wrong matches kept apart
};

void ExpectEachMergedMarkerOnce(rigfixture::Rig (*makeRig)(const KOA::CameraIntrinsics&),
                                const std::vector<MergedCase>& cases) {
    for (const MergedCase& c : cases) {
        SCOPED_TRACE(c.name);
        SimUnit unit(makeRig(KOA::CameraIntrinsics()), c.settings);
        ASSERT_TRUE(unit.ok);
        const RunReport r = RunFrames(unit, c.frames);
        SCOPED_TRACE(::testing::PrintToString(r));
        ExpectSoundPoints(r);
        EXPECT_EQ(r.duplicates, 0);
        EXPECT_LE(r.lostInMerge, 0.0005 * r.seen);
        EXPECT_LE(r.missing + r.unexplained, c.faults * r.seen);
        EXPECT_LE(r.mismatched, c.mismatched * r.seen);
        EXPECT_LT(r.Rms(), 0.002);
    }
}

}  // namespace

// Three pairs with their epipolar rows at three angles. Seen with this scene:
// orbit, noisy 36 of 4500 missing, 32 wrong matches; random, messy 47 of 4485
// missing (one lost in the merge), 31 wrong matches; none duplicate or
// unexplained.
TEST(PointDetectorEndToEnd, ThreeCamerasReportEachMarkerOnce) {
    ExpectEachMergedMarkerOnce(rigfixture::MakeThreeCameraRig,
                               {
                                   {"static", Scene("static"), 50, 0.0, 0.0},
                                   {"static, noisy", Scene("static") + kNoisy, 200, 0.0, 0.0},
                                   {"orbit, noisy", Scene("orbit") + kNoisy, 300, 0.01, 0.01},
                                   {"random, messy", Scene("random") + kMessy, 300, 0.012, 0.01},
                               });
}

// Six pairs. Seen with this scene: orbit, noisy 15 of 4500 missing, 45 wrong
// matches; random, messy 14 of 4497 missing, 56 wrong matches; none lost in
// the merge, duplicate or unexplained.
TEST(PointDetectorEndToEnd, FourCamerasReportEachMarkerOnce) {
    ExpectEachMergedMarkerOnce(rigfixture::MakeFourCameraRig,
                               {
                                   {"static", Scene("static"), 50, 0.0, 0.0},
                                   {"static, noisy", Scene("static") + kNoisy, 200, 0.0, 0.0},
                                   {"orbit, noisy", Scene("orbit") + kNoisy, 300, 0.005, 0.015},
                                   {"random, messy", Scene("random") + kMessy, 300, 0.005, 0.015},
                               });
}

// Smooth motion over a thousand frames: every marker keeps its identifier,
// with the default frame-to-frame distance and 0.02 px of image noise (about
// 0.6 mm in depth at 1.5 m for this pair), one pair or six.
TEST(PointDetectorEndToEnd, IdentifiersPersistOverAThousandFrames) {
    for (const char* motion : {"orbit", "random"}) {
        SCOPED_TRACE(motion);
        SimUnit unit(rigfixture::MakeStereoRig(), Scene(motion) + kBlobs + "<noise>0.02</noise>");
        ASSERT_TRUE(unit.ok);
        const RunReport r = RunFrames(unit, 1000);
        SCOPED_TRACE(::testing::PrintToString(r));
        ExpectSoundPoints(r);
        EXPECT_EQ(r.idChanges, 0);
    }
    SimUnit unit(rigfixture::MakeFourCameraRig(), Scene("random") + "<noise>0.02</noise>");
    ASSERT_TRUE(unit.ok);
    const RunReport r = RunFrames(unit, 1000);
    SCOPED_TRACE(::testing::PrintToString(r));
    ExpectSoundPoints(r);
    EXPECT_EQ(r.idChanges, 0);
}

// The tracker hands the detector where it expects the markers of the targets
// it follows, and a combination that triangulates within 4 mm of such a
// position costs nothing: the predictions decide the rows that the
// neighbourhoods get wrong in the orbit (see above).
TEST(PointDetectorEndToEnd, PredictedMarkersDecideAmbiguousRows) {
    RunReport without, with;
    for (bool predict : {false, true}) {
        SimUnit unit(rigfixture::MakeStereoRig(), Scene("orbit") + kBlobs + kNoisy);
        ASSERT_TRUE(unit.ok);
        (predict ? with : without) = RunFrames(unit, 300, predict);
    }
    SCOPED_TRACE("without: " + ::testing::PrintToString(without));
    SCOPED_TRACE("with: " + ::testing::PrintToString(with));
    ExpectSoundPoints(with);
    ASSERT_GT(without.mismatched, 0);  // the scene has such rows
    EXPECT_EQ(with.mismatched, 0);
    EXPECT_LT(with.missing, without.missing);
}

// With 0.1 px of noise the points of a pair are as accurate as the same noisy
// observations triangulated with the true correspondences (the best any
// matcher can do), within 10 %, and no point joins two different markers.
TEST(PointDetectorEndToEnd, AccuracyMatchesTheTrueCorrespondences) {
    SimUnit unit(rigfixture::MakeStereoRig(), Scene("random") + kBlobs + kNoisy);
    ASSERT_TRUE(unit.ok);
    const RunReport r = RunFrames(unit, 300);
    SCOPED_TRACE(::testing::PrintToString(r));
    ExpectSoundPoints(r);
    ASSERT_GT(r.errorCount, 0);
    EXPECT_LE(r.Rms(), 1.1 * r.BestRms());
    EXPECT_EQ(r.mismatched, 0);
}
