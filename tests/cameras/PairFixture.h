#pragma once
// A camera pair over two cameras of a rig, for the camera pair and stereo
// correspondence tests. The pair's cameras take copies of the rig's camera
// records without their correction maps; InitPair builds maps of their own.

#include <memory>
#include <vector>

#include "simcam/RigFixture.h"
#include "cameras/CameraImageSet.h"
#include "cameras/ProcessedCameraImage.h"
#include "cameras/StereoRectification.h"

namespace pairfixture {

struct RigPair {
    RigPair(const rigfixture::Rig& rig, size_t leftIndex, size_t rightIndex)
        : left(static_cast<int>(leftIndex)), right(static_cast<int>(rightIndex)) {
        Take(rig[leftIndex], left);
        Take(rig[rightIndex], right);
        pair.reset(new CameraImageSet(0, &left, &right));
        pair->InitPair();
    }

    // Sets both cameras' rectified points directly, with as many raw points,
    // as a frame that the pair has just rectified.
    void SetRectified(const std::vector<TPoint<float>>& l, const std::vector<TPoint<float>>& r) {
        left.rawPoints = l;
        right.rawPoints = r;
        left.rectifiedPoints = l;
        right.rectifiedPoints = r;
    }

    // The rectified left and right position of a point in unit coordinates.
    void Project(const TVector<float>& point, TPoint<float>& l, TPoint<float>& r) const {
        TVector<float> p = point;
        koa_compute_2Dpoint(&pair->parCamera, p, l, r);
    }

    ProcessedCameraImage left;
    ProcessedCameraImage right;
    std::unique_ptr<CameraImageSet> pair;

private:
    static void Take(const KOA_CAMERA& source, ProcessedCameraImage& camera) {
        camera.camera = source;
        camera.camera.dist2cormap = nullptr;
        camera.camera.storedmap = 0;
    }
};

}  // namespace pairfixture
