// The merge of several camera pairs on hand-made pair points: points of one
// marker become one point, and a point that lies 0.028 m or more from the
// point it conflicts with is never given up, whichever rule of the merge
// meets it: a 2D point that two pairs give to different points, a pair point
// that links two merged points, a wrong stereo match far from the markers.

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "cameras/CameraImageSet.h"
#include "cameras/PointMerger.h"
#include "cameras/ProcessedCameraImage.h"
#include "cameras/Triangulation.h"
#include "simcam/RigFixture.h"

namespace {

// The cameras of a rig with hand-set 2D points, and one pair for every two
// cameras in merge order: (0,1), (0,2), (0,3), (1,2), ...
class MergeFixture {
public:
    explicit MergeFixture(rigfixture::Rig rig) : m_rig(std::move(rig)) {
        for (std::size_t c = 0; c < m_rig.size(); ++c) {
            m_cameras.push_back(std::make_unique<ProcessedCameraImage>(static_cast<int>(c)));
            // A copy of the model without its correction map, which the
            // merge does not use.
            m_cameras.back()->camera = m_rig[c];
            m_cameras.back()->camera.dist2cormap = nullptr;
            m_cameras.back()->camera.storedmap = 0;
            m_cameras.back()->calibrated = true;
        }
        for (std::size_t i = 0; i < m_cameras.size(); ++i) {
            for (std::size_t j = i + 1; j < m_cameras.size(); ++j) {
                m_pairs.push_back(std::make_unique<CameraImageSet>(
                    static_cast<int>(m_pairs.size()), m_cameras[i].get(), m_cameras[j].get()));
                m_sets.push_back(m_pairs.back().get());
            }
        }
    }

    // Camera c sees the points: its 2D point i is the image of points[i].
    void See(int c, const std::vector<TVector<float>>& points) {
        std::vector<TPoint<float>>& image = m_cameras[c]->correctedPoints;
        image.clear();
        for (const TVector<float>& p : points) {
            const TPoint<double> pixel = rigfixture::IdealPixel(m_rig[c], p);
            image.emplace_back(static_cast<float>(pixel.x), static_cast<float>(pixel.y));
        }
    }

    // Every camera sees the points.
    void SeeEverywhere(const std::vector<TVector<float>>& points) {
        for (std::size_t c = 0; c < m_cameras.size(); ++c) See(static_cast<int>(c), points);
    }

    // Pair (a, b) matched 2D point `left` of camera a with 2D point `right`
    // of camera b; the pair point lies where the two views meet.
    void Add(int a, int b, int left, int right) {
        const TPoint<float>& l = m_cameras[a]->correctedPoints[left];
        const TPoint<float>& r = m_cameras[b]->correctedPoints[right];
        Eigen::Matrix2Xd views(2, 2);
        views << l.x, r.x, l.y, r.y;
        Eigen::Vector3d x;
        ASSERT_TRUE(NViewTriangulateAlgebraic(
            views, {rigfixture::Projection(m_rig[a]), rigfixture::Projection(m_rig[b])}, &x));
        Add(a, b, left, right,
            TVector<float>(static_cast<float>(x.x()), static_cast<float>(x.y()),
                           static_cast<float>(x.z())));
    }

    // The same with the position the pair computed given.
    void Add(int a, int b, int left, int right, const TVector<float>& position) {
        Point3D p;
        p.position = position;
        p.leftIndex = left;
        p.rightIndex = right;
        Pair(a, b).points.push_back(p);
    }

    std::vector<Point3D> Merge() {
        TMatrix<float> identity;
        identity.SetIdentity();
        std::vector<Point3D> out;
        m_merger.Merge(m_sets, identity, out);
        return out;
    }

    // Where camera c's optical centre stands.
    TVector<float> Centre(int c) const {
        const float* pose = m_rig[c].cam2world;
        return TVector<float>(pose[12], pose[13], pose[14]);
    }

private:
    CameraImageSet& Pair(int a, int b) {
        for (CameraImageSet* set : m_sets) {
            if (set->leftCamera->index == a && set->rightCamera->index == b) return *set;
        }
        throw std::logic_error("no such pair");
    }

    rigfixture::Rig m_rig;
    std::vector<std::unique_ptr<ProcessedCameraImage>> m_cameras;
    std::vector<std::unique_ptr<CameraImageSet>> m_pairs;
    std::vector<CameraImageSet*> m_sets;
    PointMerger m_merger;
};

double Distance(const TVector<float>& a, const TVector<float>& b) {
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) +
                     (a.z - b.z) * (a.z - b.z));
}

// Expects the points to be exactly the expected positions, each once, within
// 0.1 mm.
void ExpectPoints(const std::vector<TVector<float>>& expected, const std::vector<Point3D>& points) {
    ASSERT_EQ(points.size(), expected.size());
    for (const TVector<float>& e : expected) {
        int hits = 0;
        for (const Point3D& p : points) hits += Distance(p.position, e) < 1e-4 ? 1 : 0;
        EXPECT_EQ(hits, 1) << "expected point " << e;
    }
}

TVector<float> Along(const TVector<float>& from, const TVector<float>& through, float distance) {
    const TVector<float> d(through.x - from.x, through.y - from.y, through.z - from.z);
    const float scale = distance / static_cast<float>(Distance(through, from));
    return TVector<float>(through.x + scale * d.x, through.y + scale * d.y,
                          through.z + scale * d.z);
}

}  // namespace

// Two markers on one ray of camera 1 share its 2D point. Pairs (0,1) and
// (0,2) see the near one, pair (1,2) gives camera 1's point to the far one:
// the pairs disagree about that 2D point, and the point that only one pair
// supports is kept as long as it lies 0.028 m or more from the other (a
// marker 0.23 m behind is a marker of its own); closer, it is the same marker.
TEST(PointMerger, PointFarFromTheOneItConflictsWithIsKept) {
    struct Case {
        float separation;  // metres along camera 1's ray
        bool kept;
    };
    for (const Case& c :
         {Case{0.01f, false}, Case{0.0275f, false}, Case{0.0285f, true}, Case{0.23f, true}}) {
        SCOPED_TRACE(c.separation);
        MergeFixture merge(rigfixture::MakeThreeCameraRig());
        const TVector<float> near(0.02f, -0.03f, 1.4f);
        const TVector<float> far = Along(merge.Centre(1), near, c.separation);
        merge.See(0, {near, far});
        merge.See(1, {near});
        merge.See(2, {near, far});
        merge.Add(0, 1, 0, 0);
        merge.Add(0, 2, 0, 0);
        merge.Add(1, 2, 0, 1);
        if (c.kept) {
            ExpectPoints({near, far}, merge.Merge());
        } else {
            ExpectPoints({near}, merge.Merge());
        }
    }
}

// Camera 0 sees a second blob beside a marker, and pair (0,2) matches it:
// the point it gives shares camera 2's 2D point with the marker, which pairs
// (0,1) and (1,2) confirm. Near the marker it is the marker again; a blob
// farther away gives a point of its own.
TEST(PointMerger, SecondPointOnASharedTwoDPointIsADuplicateOnlyNearby) {
    struct Case {
        float offset;  // metres between the pair points
        std::size_t points;
    };
    for (const Case& c : {Case{0.01f, 1u}, Case{0.027f, 1u}, Case{0.029f, 2u}, Case{0.05f, 2u}}) {
        SCOPED_TRACE(c.offset);
        MergeFixture merge(rigfixture::MakeThreeCameraRig());
        const TVector<float> marker(-0.05f, 0.04f, 1.6f);
        merge.SeeEverywhere({marker});
        merge.See(0, {marker, TVector<float>(marker.x + 0.01f, marker.y, marker.z)});
        merge.Add(0, 1, 0, 0);
        merge.Add(0, 2, 1, 0, TVector<float>(marker.x + c.offset, marker.y, marker.z));
        merge.Add(1, 2, 0, 0);
        const std::vector<Point3D> points = merge.Merge();
        ASSERT_EQ(points.size(), c.points);
        for (const Point3D& p : points) {
            // The marker keeps the views of its first pair.
            if (p.leftIndex == 0) {
                EXPECT_LT(Distance(p.position, marker), 1e-4);
            }
        }
    }
}

// Pair (1,2) takes camera 1's image of marker q for camera 2's image of a
// marker that no pair matched, and the wrong point lands next to marker p,
// sharing no 2D point with it. Within 0.028 m of p it is p seen again; from
// 0.028 m on it is kept, as it lies apart from q too.
TEST(PointMerger, ContestedPointNextToAThirdMarkerIsThatMarkerAgain) {
    struct Case {
        float offset;  // metres from p
        std::size_t points;
    };
    for (const Case& c : {Case{0.008f, 2u}, Case{0.0275f, 2u}, Case{0.0285f, 3u}}) {
        SCOPED_TRACE(c.offset);
        MergeFixture merge(rigfixture::MakeFourCameraRig());
        const std::vector<TVector<float>> markers = {
            {0.02f, 0.15f, 1.2f}, {0.04f, 0.14f, 1.17f}, {0.22f, 0.12f, 1.9f}};
        merge.SeeEverywhere(markers);
        for (int j = 1; j < 4; ++j) {
            for (int i = 0; i < j; ++i) {
                merge.Add(i, j, 0, 0);
                merge.Add(i, j, 1, 1);
            }
        }
        merge.Add(1, 2, 1, 2, TVector<float>(markers[0].x + c.offset, markers[0].y, markers[0].z));
        const std::vector<Point3D> points = merge.Merge();
        ASSERT_EQ(points.size(), c.points);
        for (const TVector<float>& m : {markers[0], markers[1]}) {
            int hits = 0;
            for (const Point3D& p : points) hits += Distance(p.position, m) < 1e-4 ? 1 : 0;
            EXPECT_EQ(hits, 1);
        }
    }
}

// A pair point whose two 2D points lead to two merged points that share no
// 2D point links them into one only when they lie closer than 0.028 m;
// farther apart they are two markers and both are reported.
TEST(PointMerger, LinkingPairPointJoinsOnlyNearPoints) {
    struct Case {
        float separation;
        std::size_t points;
    };
    for (const Case& c : {Case{0.02f, 1u}, Case{0.0275f, 1u}, Case{0.0285f, 2u}, Case{0.04f, 2u}}) {
        SCOPED_TRACE(c.separation);
        MergeFixture merge(rigfixture::MakeFourCameraRig());
        const TVector<float> p(0.03f, -0.02f, 1.5f);
        const TVector<float> q(p.x + c.separation, p.y, p.z);
        merge.SeeEverywhere({p, q});
        // In merge order (0,3) comes before (1,2); (1,3) takes camera 1's
        // image of q for camera 3's image of p and lands between the two.
        merge.Add(0, 3, 0, 0);
        merge.Add(1, 2, 1, 1);
        merge.Add(1, 3, 1, 0, TVector<float>(p.x + c.separation / 2, p.y, p.z));
        const std::vector<Point3D> points = merge.Merge();
        if (c.points == 1) {
            ExpectPoints({p}, points);
        } else {
            ExpectPoints({p, q}, points);
        }
    }
}

// Two markers on one epipolar row taken for each other by pair (0,1): the
// other five pairs find both markers, each reported once at its true
// position. The two wrong points lie far from both markers (0.15 m and more),
// so nothing marks them as a marker seen again, and they are reported too.
TEST(PointMerger, SwappedMatchesFarFromTheMarkersStayPoints) {
    MergeFixture merge(rigfixture::MakeFourCameraRig());
    const std::vector<TVector<float>> markers = {{-0.04f, 0.05f, 1.3f}, {0.04f, 0.05f, 1.35f}};
    merge.SeeEverywhere(markers);
    merge.Add(0, 1, 0, 1);
    merge.Add(0, 1, 1, 0);
    for (int j = 2; j < 4; ++j) {
        for (int i = 0; i < j; ++i) {
            merge.Add(i, j, 0, 0);
            merge.Add(i, j, 1, 1);
        }
    }
    const std::vector<Point3D> points = merge.Merge();
    ASSERT_EQ(points.size(), 4u);
    std::vector<int> hits(markers.size(), 0);
    for (const Point3D& p : points) {
        double nearest = 1e30;
        for (std::size_t m = 0; m < markers.size(); ++m) {
            const double d = Distance(p.position, markers[m]);
            nearest = std::min(nearest, d);
            if (d < 1e-4) ++hits[m];
        }
        if (nearest >= 1e-4) {
            EXPECT_GT(nearest, 0.1) << "wrong point " << p.position;
        }
    }
    for (int h : hits) EXPECT_EQ(h, 1);
}

// Pairs (0,1) and (2,3) share no camera: each point of (2,3) joins the point
// of (0,1) that, seen through cameras 2 and 3, falls on its 2D points,
// wherever that one stands among the many merged points. A merged point
// whose pair gave it no finite position never takes one: the marker is then
// reported twice, once from each pair.
TEST(PointMerger, PairPointWithoutSharedTwoDPointsFindsItsMarkerAmongMany) {
    for (int broken : {-1, 0, 5, 8}) {
        SCOPED_TRACE(broken);
        MergeFixture merge(rigfixture::MakeFourCameraRig());
        std::vector<TVector<float>> markers;
        for (int i = 0; i < 9; ++i) {
            markers.emplace_back(-0.3f + 0.07f * static_cast<float>(i),
                                 -0.05f + 0.05f * static_cast<float>(i % 3),
                                 1.45f + 0.03f * static_cast<float>(i % 4));
        }
        merge.SeeEverywhere(markers);
        for (int i = 0; i < 9; ++i) {
            if (i == broken) {
                merge.Add(0, 1, i, i, TVector<float>(NAN, NAN, NAN));
            } else {
                merge.Add(0, 1, i, i);
            }
        }
        for (int i = 0; i < 9; ++i) merge.Add(2, 3, i, i);
        const std::vector<Point3D> points = merge.Merge();
        ASSERT_EQ(points.size(), broken < 0 ? 9u : 10u);
        for (int i = 0; i < 9; ++i) {
            int hits = 0;
            for (const Point3D& p : points) hits += Distance(p.position, markers[i]) < 1e-4 ? 1 : 0;
            EXPECT_EQ(hits, i == broken ? 2 : 1) << "marker " << i;
        }
    }
}
