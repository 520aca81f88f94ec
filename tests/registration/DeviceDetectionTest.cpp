/*
 * Runs the search for the three-marker reference device on synthetic stereo images. The fixture
 * builds a parallel camera pair, Seen projects 3D markers into each image, and FindReferenceDevice
 * has to recover the triple from the two pixel lists. The tests then look at the result's order,
 * indices and lengths, or expect a refusal. Separate tests call the candidate pairing, the length
 * check, the collinearity check and the image border check directly.
 */
#include "pool/registration/DeviceDetection.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "cameras/Triangulation.h"

namespace {

// Metres: the short side P0-P1, the long side P1-P2, and the whole bar P0-P2, which is the sum of
// the other two.
const DeviceLengths kLengths = {0.1435f, 0.2000f, 0.3435f};

// The default stereo pair: two parallel cameras 0.2 m apart along x,
// looking along +z.
class DeviceDetectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::memset(&m_cameras, 0, sizeof(m_cameras));
        koa_init_camera(&m_cameras[0], 0);
        koa_init_camera(&m_cameras[1], 1);
        // The pair is derived from the two cameras, so they have to be initialised first.
        std::memset(&m_pair, 0, sizeof(m_pair));
        koa_make_parcam(&m_cameras[0], &m_cameras[1], &m_pair);
    }

    // Ideal pixels of the points in camera k, in the given order.
    std::vector<TPoint<float>> Seen(int k, const std::vector<TVector<float>>& points) const {
        std::vector<TPoint<float>> pixels;
        for (const TVector<float>& p : points) {
            TPoint<float> pixel;
            CalculateProjection(m_cameras[k], p, pixel);
            pixels.push_back(pixel);
        }
        return pixels;
    }

    // Both images list the markers in the same order, so the index of a marker is the same in both
    // lists.
    bool Find(const std::vector<TVector<float>>& points, DeviceTriple* found) const {
        return FindReferenceDevice(m_pair, Seen(0, points), Seen(1, points), kLengths, found);
    }

    KOA_CAMERA m_cameras[2];
    KOA_PAR_CAMERA m_pair;
};

// Divides by the length of the direction, so the distance is in metres however long that vector
// is. The direction must not be zero.
TVector<float> Along(const TVector<float>& start, const TVector<float>& direction, float distance) {
    const float norm = std::sqrt(direction.x * direction.x + direction.y * direction.y +
                                 direction.z * direction.z);
    return TVector<float>(start.x + direction.x * distance / norm,
                          start.y + direction.y * distance / norm,
                          start.z + direction.z * distance / norm);
}

// A bar from `start` along `direction` with its markers at the given
// distances from the start.
std::vector<TVector<float>> Bar(const TVector<float>& start, const TVector<float>& direction,
                                float first, float second, float third) {
    return {Along(start, direction, first), Along(start, direction, second),
            Along(start, direction, third)};
}

float Distance(const TVector<float>& a, const TVector<float>& b) {
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) +
                     (a.z - b.z) * (a.z - b.z));
}

// One row of the table: where the markers sit on the bar and whether it must be accepted as the
// device.
struct DetectionCase {
    const char* name;
    // Marker distances along the bar from its start, metres.
    float first, second, third;
    bool found;
};

class DetectionTable : public DeviceDetectionTest,
                       public ::testing::WithParamInterface<DetectionCase> {};

TEST_P(DetectionTable, FindsOnlyTheDeviceLengths) {
    const DetectionCase c = GetParam();
    const std::vector<TVector<float>> markers =
        Bar(TVector<float>(-0.05f, -0.15f, 1.5f), TVector<float>(0.2f, 1.0f, 0.1f), c.first,
            c.second, c.third);
    DeviceTriple found;
    EXPECT_EQ(Find(markers, &found), c.found) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, DetectionTable,
    ::testing::Values(DetectionCase{"exact", 0.0f, 0.1435f, 0.3435f, true},
                      DetectionCase{"reversed", 0.0f, 0.2f, 0.3435f, true},
                      DetectionCase{"within tolerance", 0.0f, 0.1435f, 0.3495f, true},
                      DetectionCase{"0.009 m too long", 0.0f, 0.1435f, 0.3525f, false},
                      DetectionCase{"0.009 m too short", 0.0f, 0.1345f, 0.3435f, false},
                      DetectionCase{"another bar", 0.0f, 0.1f, 0.3f, false}),
    [](const ::testing::TestParamInfo<DetectionCase>& info) {
        // GoogleTest accepts letters, digits and underscores in these names, so "0.009 m too long"
        // becomes "0_009_m_too_long". Names must still differ after the replacement.
        std::string name = info.param.name;
        std::replace_if(
            name.begin(), name.end(), [](char ch) { return !std::isalnum(ch); }, '_');
        return name;
    });

TEST_F(DeviceDetectionTest, OrdersMarkersFromTheShortSideWhateverTheListOrder) {
    const std::vector<TVector<float>> bar =
        Bar(TVector<float>(0.05f, 0.2f, 1.4f), TVector<float>(-0.1f, -1.0f, 0.3f), 0.0f, 0.1435f,
            0.3435f);
    // The first camera lists them in one order, the second in another.
    const std::vector<TPoint<float>> first = Seen(0, {bar[2], bar[0], bar[1]});
    const std::vector<TPoint<float>> second = Seen(1, {bar[1], bar[2], bar[0]});
    DeviceTriple found;
    ASSERT_TRUE(FindReferenceDevice(m_pair, first, second, kLengths, &found));
    // The indices refer to the shuffled lists: bar[0] is entry 1 of the first and 2 of the second,
    // bar[1] entries 2 and 0, bar[2] entries 0 and 1.
    EXPECT_EQ(found[0].first, 1);  // P0 at the 0.1435 m end
    EXPECT_EQ(found[1].first, 2);  // P1 between the others
    EXPECT_EQ(found[2].first, 0);
    EXPECT_EQ(found[0].second, 2);
    EXPECT_EQ(found[1].second, 0);
    EXPECT_EQ(found[2].second, 1);
    EXPECT_NEAR(Distance(found[0].point, bar[0]), 0.0f, 2e-3f);
    EXPECT_NEAR(Distance(found[1].point, found[0].point), 0.1435f, 1e-3f);
    EXPECT_NEAR(Distance(found[1].point, found[2].point), 0.2f, 1e-3f);
}

TEST_F(DeviceDetectionTest, TakesTheFirstDeviceInColexicographicOrder) {
    // Two bars sharing marker 1: bar X is markers 1, 2, 3, bar Y markers 0,
    // 1, 4. Colexicographic order reaches (1, 2, 3) before (0, 1, 4);
    // lexicographic order would take (0, 1, 4).
    const TVector<float> shared(0.0f, 0.0f, 1.5f);
    const std::vector<TVector<float>> x =
        Bar(shared, TVector<float>(0.3f, 1.0f, 0.0f), 0.0f, 0.1435f, 0.3435f);
    const std::vector<TVector<float>> y =
        Bar(shared, TVector<float>(-0.3f, -1.0f, 0.2f), 0.0f, 0.1435f, 0.3435f);
    const std::vector<TVector<float>> markers = {y[1], shared, x[1], x[2], y[2]};
    // Five candidates for five markers shows that no marker was paired with another one's image,
    // which would add triples and disturb the order under test.
    ASSERT_EQ(FindDeviceCandidates(m_pair, Seen(0, markers), Seen(1, markers)).size(), 5u);
    DeviceTriple found;
    ASSERT_TRUE(Find(markers, &found));
    std::vector<int> taken = {found[0].first, found[1].first, found[2].first};
    // The triple comes back ordered along the bar, not by index, so it is sorted before the
    // comparison.
    std::sort(taken.begin(), taken.end());
    EXPECT_EQ(taken, (std::vector<int>{1, 2, 3}));
}

TEST_F(DeviceDetectionTest, SkipsTriplesWithAStrayCandidateFirst) {
    const std::vector<TVector<float>> bar = Bar(
        TVector<float>(0.0f, -0.2f, 1.6f), TVector<float>(0.1f, 1.0f, 0.0f), 0.0f, 0.2f, 0.3435f);
    const TVector<float> stray(0.3f, 0.25f, 1.3f);
    // With the stray at index 0 the triples come as (0, 1, 2), (0, 1, 3), (0, 2, 3), (1, 2, 3):
    // the real device is the last one, after three that must be passed over.
    const std::vector<TVector<float>> markers = {stray, bar[0], bar[1], bar[2]};
    ASSERT_EQ(FindDeviceCandidates(m_pair, Seen(0, markers), Seen(1, markers)).size(), 4u);
    DeviceTriple found;
    ASSERT_TRUE(Find(markers, &found));
    EXPECT_EQ(found[0].first, 3);  // bar[2] is 0.1435 m from bar[1]
    EXPECT_EQ(found[1].first, 2);
    EXPECT_EQ(found[2].first, 1);
}

TEST_F(DeviceDetectionTest, RefusesABentTripleThatFitsTheLengths) {
    // Sides 0.1435, 0.2 and 0.3375 m: the lengths fit within the tolerance,
    // but the markers form a triangle, clearly off a line in both images.
    const TVector<float> p0(-0.1f, 0.0f, 1.5f);
    // 6 mm short of the full 0.3435 m, the same deviation that the table accepts on a straight
    // bar.
    const TVector<float> p2(p0.x + 0.3375f, p0.y, p0.z);
    // P1 where circles of 0.1435 about P0 and 0.2 about P2 meet.
    const float along = (0.1435f * 0.1435f - 0.2f * 0.2f + 0.3375f * 0.3375f) / (2 * 0.3375f);
    // The foot of P1 lies about 0.140 m along P0-P2, which leaves it about 0.0315 m off that line.
    const float up = std::sqrt(0.1435f * 0.1435f - along * along);
    const TVector<float> p1(p0.x + along, p0.y + up, p0.z);
    // Guards the construction itself: with a wrong side the triple could be refused for its
    // lengths instead of its bend.
    ASSERT_NEAR(Distance(p1, p2), 0.2f, 1e-4f);
    DeviceTriple found;
    EXPECT_FALSE(Find({p0, p1, p2}, &found));
}

TEST_F(DeviceDetectionTest, RowsExactlyThreePixelsApartGiveNoCandidate) {
    // Parallel cameras with the rectification replaced by the identity, so
    // that rows compare exactly as given.
    KOA_PAR_CAMERA pair = m_pair;
    for (auto& matrix : pair.rectify) {
        std::fill(matrix, matrix + 9, 0.0f);
        matrix[0] = matrix[4] = matrix[8] = 1.0f;
    }
    const std::vector<TPoint<float>> first = {TPoint<float>(40.0f, 20.0f)};
    EXPECT_TRUE(FindDeviceCandidates(pair, first, {TPoint<float>(10.0f, 23.0f)}).empty());
    EXPECT_TRUE(FindDeviceCandidates(pair, first, {TPoint<float>(10.0f, 17.0f)}).empty());
    // The row limit is exclusive: a difference of 2.99 pixels pairs, while 3 in either direction
    // does not. The columns 40 and 10 put the meeting point in front of the cameras.
    EXPECT_EQ(FindDeviceCandidates(pair, first, {TPoint<float>(10.0f, 22.99f)}).size(), 1u);
    // A partner on the row but to the wrong side meets it behind the cameras.
    EXPECT_TRUE(FindDeviceCandidates(pair, first, {TPoint<float>(70.0f, 20.0f)}).empty());
}

TEST_F(DeviceDetectionTest, AFloodOfMarkersIsNotSearched) {
    // Every marker on one row pairs with every other: far more candidates
    // than any real frame holds.
    std::vector<TPoint<float>> first;
    std::vector<TPoint<float>> second;
    // The first list runs from column 600 down to 405, the second from 400 down to 205. Every
    // first column is thus right of every second one, and all 40 * 40 = 1600 pairs meet in front
    // of the cameras. That would make about 681 million triples.
    for (int i = 0; i < 40; ++i) {
        first.emplace_back(600.0f - 5.0f * i, 240.0f);
        second.emplace_back(400.0f - 5.0f * i, 240.0f);
    }
    DeviceTriple found;
    EXPECT_FALSE(FindReferenceDevice(m_pair, first, second, kLengths, &found));
}

// IsReferenceDevice reorders the triple in place, so every starting order must end as P0, P1, P2.
TEST(DeviceShapeTest, IsReferenceDeviceReordersEveryPermutation) {
    const TVector<float> p0(0, 0, 0);
    const TVector<float> p1(0.1435f, 0, 0);
    const TVector<float> p2(0.3435f, 0, 0);
    const int orders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    const TVector<float> points[3] = {p0, p1, p2};
    for (const auto& order : orders) {
        DeviceTriple triple;
        // The second index is the first plus 10, so a swap that moves the point or one index
        // without the others is noticed.
        for (int k = 0; k < 3; ++k) triple[k] = {points[order[k]], order[k], 10 + order[k]};
        ASSERT_TRUE(IsReferenceDevice(triple, kLengths));
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(triple[k].first, k);
            EXPECT_EQ(triple[k].second, 10 + k);
        }
    }
}

TEST(DeviceShapeTest, CollinearityAndImageBorder) {
    const TPoint<float> a(100, 100);
    // The line rises 0.4 pixels per column, so 120 is exact at column 150; 120.5 is half a pixel
    // off and still passes, 140 is 20 pixels off.
    EXPECT_TRUE(IsCollinear(a, TPoint<float>(150, 120), TPoint<float>(250, 160)));
    EXPECT_TRUE(IsCollinear(a, TPoint<float>(150, 120.5f), TPoint<float>(250, 160)));
    EXPECT_FALSE(IsCollinear(a, TPoint<float>(150, 140), TPoint<float>(250, 160)));
    // Three coinciding points define no direction and count as not collinear.
    EXPECT_FALSE(IsCollinear(a, a, a));

    struct Border {
        float x, y;
        bool inside;
    };
    // The margin is 10 pixels and inclusive: columns 10 to 630 and rows 10 to 470 are inside a 640
    // x 480 image.
    const Border cases[] = {{10.0f, 240.0f, true},    {9.99f, 240.0f, false},
                            {630.0f, 240.0f, true},   {630.5f, 240.0f, false},
                            {320.0f, 10.0f, true},    {320.0f, 470.0f, true},
                            {320.0f, 470.01f, false}, {320.0f, 9.0f, false}};
    for (const Border& c : cases) {
        EXPECT_EQ(IsInsideImage(TPoint<float>(c.x, c.y), 640, 480), c.inside) << c.x << ", " << c.y;
    }
}

}  // namespace
