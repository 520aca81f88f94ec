// Every output of the point detector, bit for bit, over scenes of moving
// targets seen by two, three and four simulated cameras with 10 to 200
// markers: each camera pair's points and the merged, numbered point list of
// every pass, with and without predicted marker positions. The outputs are
// reduced to one digest per scene and compared with the digest of the
// reference implementation, so a change meant only to make the
// reconstruction faster cannot move a single point, identifier or score.
//
// When a change is meant to alter the results, run the test, check the new
// figures in the failure messages and replace the table below.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cameras/CameraPluginLoader.h"
#include "cameras/PointDetectorFixture.h"
#include "cameras/PointIdCounter.h"
#include "support/MovingScene.h"

namespace {

// FNV-1a over the raw bytes of the values fed to it.
class Digest {
public:
    template <typename T>
    void Add(const T& value) {
        unsigned char bytes[sizeof(T)];
        std::memcpy(bytes, &value, sizeof(T));
        for (unsigned char b : bytes) {
            hash_ ^= b;
            hash_ *= 1099511628211ull;
        }
    }
    void Add(const TVector<float>& v) {
        Add(v.x);
        Add(v.y);
        Add(v.z);
        Add(v.w);
    }
    void Add(const Point3D& p) {
        Add(p.position);
        Add(p.measuredPosition);
        Add(p.age);
        Add(p.rowDistance);
        Add(p.previousIndex);
        Add(p.id);
        Add(p.velocity);
        Add(p.leftIndex);
        Add(p.rightIndex);
        Add(p.modelIndex);
        Add(p.modelPointIndex);
        Add(p.matchCost);
    }
    void Add(const std::vector<Point3D>& points) {
        Add(static_cast<std::uint64_t>(points.size()));
        for (const Point3D& p : points) Add(p);
    }
    std::uint64_t value() const { return hash_; }

private:
    std::uint64_t hash_ = 14695981039346656037ull;
};

struct DigestCase {
    int cameras;
    int markers;
    std::uint64_t digest;  // of the reference implementation
    std::size_t points;    // merged points over all passes, as a plainer check
};

constexpr int kFrames = 12;

// Runs the simulated camera through a detector with the tracking settings.
// From the fourth pass on, every other point of the pass before is handed
// over as a predicted position, as a tracker does for its targets' markers.
DigestCase RunScene(int cameras, int markers) {
    zavtest::TempDir dir;
    const rigfixture::Rig rig = movingscene::RigOf(cameras);
    const std::vector<std::string> keys = simfixture::WriteCalibrations(rig, dir.path());
    Norvek::CameraPluginLoader loader;
    Norvek::ICameraPlugin* camera = simfixture::LoadCamera(
        loader, dir.path(),
        simfixture::PluginList({simfixture::CameraSettings(keys, dir.path()) +
                                "<pacing>lockstep</pacing><seed>5</seed><noise>0.1</noise>"
                                "<shuffle>1</shuffle><dropout>0.03</dropout><ghosts>2</ghosts>"
                                "<mergeDistance>5</mergeDistance>" +
                                movingscene::Targets(markers)}));
    DigestCase result{cameras, markers, 0, 0};
    if (camera == nullptr) return result;
    PointDetector detector(dir.path(), camera);
    if (!detector.InitCameras("derovazo", false)) return result;
    detector.Reset();
    detectorfixture::UseTrackingSettings(detector);
    detector.SetMaxNumberBlobs(1000);  // every marker of the densest scene
    // Identifiers continue where earlier detectors of the process left off;
    // every scene starts from the same count.
    PointIdCounter::SetCount(0);

    Digest digest;
    std::vector<TVector<float>> predicted;
    for (int frame = 0; frame < kFrames; ++frame) {
        predicted.clear();
        if (frame >= 3) {
            for (std::size_t i = 0; i < detector.points.size(); i += 2)
                predicted.push_back(detector.points[i].position);
        }
        detector.Find3DPoints(predicted);
        for (const CameraImageSet* set : detector.cameraSets) digest.Add(set->points);
        digest.Add(detector.points);
        result.points += detector.points.size();
    }
    detector.StopCameras();
    result.digest = digest.value();
    return result;
}

class ReconstructionDigest : public ::testing::TestWithParam<DigestCase> {};

TEST_P(ReconstructionDigest, OutputsAreThoseOfTheReference) {
    const DigestCase expected = GetParam();
    const DigestCase actual = RunScene(expected.cameras, expected.markers);
    EXPECT_EQ(actual.points, expected.points)
        << expected.cameras << " cameras, " << expected.markers << " markers";
    EXPECT_EQ(actual.digest, expected.digest)
        << expected.cameras << " cameras, " << expected.markers << " markers: digest 0x" << std::hex
        << actual.digest;
}

INSTANTIATE_TEST_SUITE_P(Scenes, ReconstructionDigest,
                         ::testing::Values(DigestCase{2, 10, 0xbe35461d7b81feb1ull, 119},
                                           DigestCase{2, 25, 0xc6010dc8ae772983ull, 234},
                                           DigestCase{2, 50, 0x5145e8f770d1f495ull, 383},
                                           DigestCase{2, 100, 0x8d7293c56c3fd4f7ull, 366},
                                           DigestCase{2, 200, 0x1911e10dc5b6ac2ull, 391},
                                           DigestCase{3, 10, 0x648bdecf2cb930a4ull, 120},
                                           DigestCase{3, 50, 0xe3fbc6cea4db3ab1ull, 392},
                                           DigestCase{3, 200, 0x96b3984e2dce5e6aull, 1013},
                                           DigestCase{4, 10, 0x5cdb35c480478e0full, 123},
                                           DigestCase{4, 50, 0x6f22e8307107f850ull, 502},
                                           DigestCase{4, 100, 0x3709f9861a8606b7ull, 895},
                                           DigestCase{4, 200, 0x3cd6762f1997c21ull, 1606}),
                         [](const ::testing::TestParamInfo<DigestCase>& info) {
                             return std::to_string(info.param.cameras) + "Cameras" +
                                    std::to_string(info.param.markers) + "Markers";
                         });

}  // namespace
