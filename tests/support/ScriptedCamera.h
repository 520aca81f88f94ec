#pragma once
// A camera plug-in whose frames the test writes: the marker lists of the next
// frame, whether a frame is ready, which camera keys fail and whether the
// cameras start. Frames of known 3D points come from rig cameras.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "simcam/RigFixture.h"
#include "cameras/ICameraPlugin.h"

namespace scripted {

class ScriptedCamera : public Norvek::ICameraPlugin {
public:
    explicit ScriptedCamera(std::vector<std::string> keys) : keys_(std::move(keys)) {}

    std::string GetName() const override { return "ScriptedCamera"; }
    bool Start() override {
        ++starts;
        return startResult;
    }
    void Stop() override { ++stops; }
    void Pause() override {}
    bool IsPending() override { return false; }
    void Idle() override {}
    int GetStatus() override { return 0; }
    bool HasNewFrame() override { return newFrame; }
    void GetImages(std::map<std::string, CameraImage*>&) override {}
    void GetMarkers(std::map<std::string, MarkerList>& markers) override {
        for (const auto& entry : frame) markers[entry.first] = entry.second;
    }
    std::string GetLoggerName() override { return "Scripted"; }
    void SetLogger(Poco::Logger&) override {}
    int GetImageWidth() override { return 640; }
    int GetImageHeight() override { return 480; }
    double GetSensorPixelSize() override { return -1.0; }
    void SetImageTransfer(const std::string&, ImageTransferMode) override {}
    void SetGroupImageTransfer(unsigned int, ImageTransferMode) override {}
    int GetNumCameras() override { return static_cast<int>(keys_.size()); }
    int GetNumCameraGroups() override { return 1; }
    void GetCameraGroups(std::vector<CameraGroup>&) override {}
    int GetCameraKey(int index, std::string& key) override {
        if (index < 0 || index >= GetNumCameras() || failingKeys.count(index) != 0) return 1;
        key = keys_[static_cast<std::size_t>(index)];
        return 0;
    }
    double GetFramerate() override { return 60.0; }
    int SetFramerate(double) override { return 0; }
    void GetSupportedFramerates(std::vector<double>&) override {}
    double GetShutter() override { return 1.0; }
    int SetShutter(double) override { return 0; }
    void GetShutterRange(double& minimum, double& maximum) override {
        minimum = 0.1;
        maximum = 10.0;
    }
    double GetPanelIntensity() override { return 1.0; }

    const std::vector<std::string>& keys() const { return keys_; }

    // The frame every GetMarkers call delivers, by camera key.
    std::map<std::string, MarkerList> frame;
    bool newFrame = true;
    bool startResult = true;
    std::set<int> failingKeys;
    int starts = 0;
    int stops = 0;

private:
    std::vector<std::string> keys_;
};

inline Marker MakeMarker(double x, double y) {
    Marker marker{};
    marker.x = static_cast<float>(x);
    marker.y = static_cast<float>(y);
    return marker;
}

// The markers of the points that the camera sees inside its image, in the
// points' order.
inline MarkerList See(const KOA_CAMERA& camera, const std::vector<TVector<float>>& points,
                      double time = 0.0) {
    MarkerList list;
    list.time = time;
    for (const TVector<float>& point : points) {
        TPoint<double> pixel = rigfixture::IdealPixel(camera, point);
        if (rigfixture::InImage(camera, pixel))
            list.markers.push_back(MakeMarker(pixel.x, pixel.y));
    }
    return list;
}

// One frame of the points through every camera of the rig, keyed like the
// scripted camera's keys.
inline std::map<std::string, MarkerList> FrameOf(const rigfixture::Rig& rig,
                                                 const std::vector<std::string>& keys,
                                                 const std::vector<TVector<float>>& points,
                                                 double time = 0.0) {
    std::map<std::string, MarkerList> frame;
    for (std::size_t i = 0; i < rig.size() && i < keys.size(); ++i)
        frame[keys[i]] = See(rig[i], points, time);
    return frame;
}

}  // namespace scripted
