#pragma once
// A camera plug-in that simulates a tracking unit: it sees the markers of a
// simulated scene through calibrated camera models (the same calibration
// files the system reads, lens distortion included) and delivers them as the
// blob detection of real cameras would, with optional pixel noise, dropouts,
// ghost markers and shuffled order. Frames come in real time for a running
// server, or one per request in lock-step for fast, repeatable tests.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "simcam/SimCamTruth.h"
#include "simcam/SimScene.h"
#include "simcam/SimSettings.h"
#include "cameras/CameraModel.h"
#include "cameras/ICameraPlugin.h"

namespace simcam {

class SimulatedCamera : public Norvek::ICameraPlugin {
public:
    SimulatedCamera();
    ~SimulatedCamera() override;

    void Settings(XMLSection const& settings) override;
    std::string GetName() const override { return "SimulatedCamera"; }

    bool Start() override;
    void Stop() override;
    void Pause() override;
    bool IsPending() override { return false; }
    void Idle() override {}
    int GetStatus() override;
    bool HasNewFrame() override;
    void GetImages(std::map<std::string, CameraImage*>& images) override;
    void GetMarkers(std::map<std::string, MarkerList>& markers) override;
    std::string GetLoggerName() override { return "SimCam"; }
    void SetLogger(Poco::Logger& logger) override;
    int GetImageWidth() override;
    int GetImageHeight() override;
    double GetSensorPixelSize() override;
    void SetImageTransfer(const std::string& key, ImageTransferMode mode) override;
    void SetGroupImageTransfer(unsigned int group, ImageTransferMode mode) override;
    int GetNumCameras() override;
    int GetNumCameraGroups() override { return 1; }
    void GetCameraGroups(std::vector<CameraGroup>& groups) override;
    int GetCameraKey(int index, std::string& key) override;
    double GetFramerate() override;
    int SetFramerate(double framerate) override;
    void GetSupportedFramerates(std::vector<double>& framerates) override;
    double GetShutter() override;
    int SetShutter(double shutter) override;
    void GetShutterRange(double& minimum, double& maximum) override;
    double GetPanelIntensity() override { return 1.0; }

    void GroundTruth(SimCamTruth& out);

    // Status codes of the plug-in interface that the simulation uses.
    static constexpr int kStatusRunning = 0;
    static constexpr int kStatusWrongCameraCount = 3;
    static constexpr int kStatusFault = 9;

private:
    using Clock = std::chrono::steady_clock;

    struct Camera {
        Camera();
        ~Camera();
        Camera(const Camera&) = delete;
        Camera& operator=(const Camera&) = delete;

        std::string key;
        KOA_CAMERA model;
        bool transfer = false;
        MarkerList markers;
        CameraImage image;
        long long renderedFrame = -1;
    };

    bool OpenCameras();
    double TimeOf(long long frame) const;
    Clock::time_point DueOf(long long frame) const;
    void Anchor(long long nextFrame, double nextTime, Clock::time_point nextDue);
    void MakeFrame(long long frame);
    void SeeMarkers(std::size_t cameraIndex, long long frame, const SceneState& state);
    void Render(Camera& camera);
    void Report(const std::string& message);

    std::mutex mutex_;
    SimSettings settings_;
    SimScene scene_;
    std::vector<std::unique_ptr<Camera>> cameras_;
    bool opened_ = false;
    bool running_ = false;
    int status_ = kStatusRunning;
    double framerate_ = 60.0;
    double shutter_ = 1.0;
    Poco::Logger* logger_ = nullptr;

    // The current frame set and its truth.
    long long frame_ = -1;
    double frameTime_ = 0.0;
    Clock::time_point available_;  // see SimCamTruth::available
    SceneState truth_;

    // Frame k has the time anchorTime_ + (k - anchorFrame_) / framerate_ and,
    // in real time, is due at anchorClock_ plus the same interval.
    long long anchorFrame_ = 0;
    double anchorTime_ = 0.0;
    Clock::time_point anchorClock_;
};

}  // namespace simcam
