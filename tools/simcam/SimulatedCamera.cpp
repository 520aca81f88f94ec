#include "simcam/SimulatedCamera.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <thread>

#include <Poco/Logger.h>

#include "simcam/SimRandom.h"
#include "cameras/CalibrationFile.h"
#include "cameras/DistortionMap.h"

namespace simcam {

namespace {

// Target ids written into the spare bytes of markers that belong to no target.
constexpr int kLooseMarker = -1;
constexpr int kGhostMarker = -2;
constexpr int kMergedMarkers = -3;

Marker MakeMarker(float x, float y, int targetId, int markerId) {
    Marker marker;
    std::memset(&marker, 0, sizeof marker);
    marker.x = x;
    marker.y = y;
    std::memcpy(marker.extra, &targetId, sizeof(int));
    std::memcpy(marker.extra + sizeof(int), &markerId, sizeof(int));
    return marker;
}

// The observed (distorted) pixel of a point in unit coordinates; false when
// the camera cannot see it.
bool Project(const KOA_CAMERA& camera, const Eigen::Vector3d& point, float observed[2]) {
    const float* w = camera.world2cam;
    double p[3];
    for (int r = 0; r < 3; ++r)
        p[r] = w[r] * point.x() + w[4 + r] * point.y() + w[8 + r] * point.z() + w[12 + r];
    if (p[2] <= 1e-6) return false;  // behind the camera
    const double u = p[0] / p[2];
    const double v = p[1] / p[2];
    const float* k = camera.cam2im;
    float ideal[2] = {static_cast<float>(k[0] * u + k[3] * v + k[6]),
                      static_cast<float>(k[1] * u + k[4] * v + k[7])};
    // The distortion polynomials fold points far outside the field of view
    // back into the image; a real lens never shows those.
    const float marginX = 0.25f * camera.width;
    const float marginY = 0.25f * camera.height;
    if (ideal[0] < -marginX || ideal[0] > camera.width + marginX || ideal[1] < -marginY ||
        ideal[1] > camera.height + marginY)
        return false;
    koad_DistortPixel(&camera, ideal, observed);
    return true;
}

// Markers whose images lie closer than `distance` overlap and form one blob
// in a real camera: each group of such markers (joined through chains of
// close pairs) becomes one marker at the group's mean position, marked as a
// merged blob.
void MergeCloseMarkers(std::vector<Marker>& markers, double distance) {
    if (distance <= 0.0 || markers.size() < 2) return;
    const std::size_t n = markers.size();
    std::vector<std::size_t> group(n);
    for (std::size_t i = 0; i < n; ++i) group[i] = i;
    // Single linkage by relabelling: small lists, so quadratic is fine.
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = i + 1; j < n; ++j) {
            if (std::hypot(markers[i].x - markers[j].x, markers[i].y - markers[j].y) >= distance)
                continue;
            const std::size_t from = group[j], to = group[i];
            if (from == to) continue;
            for (std::size_t& g : group)
                if (g == from) g = to;
        }
    }
    std::vector<Marker> merged;
    int blobs = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (group[i] != i) continue;  // not the first member of its group
        double x = 0.0, y = 0.0;
        int members = 0;
        for (std::size_t j = 0; j < n; ++j) {
            if (group[j] != i) continue;
            x += markers[j].x;
            y += markers[j].y;
            ++members;
        }
        if (members == 1) {
            merged.push_back(markers[i]);
        } else {
            merged.push_back(MakeMarker(static_cast<float>(x / members),
                                        static_cast<float>(y / members), kMergedMarkers, blobs++));
        }
    }
    markers.swap(merged);
}

bool InImage(const KOA_CAMERA& camera, float x, float y) {
    return x >= 0.0f && y >= 0.0f && x < static_cast<float>(camera.width) &&
           y < static_cast<float>(camera.height);
}

}  // namespace

SimulatedCamera::Camera::Camera() {
    koa_init_camera(&model, 0);
}

SimulatedCamera::Camera::~Camera() {
    koad_destroy_dist2cormap(&model);
}

SimulatedCamera::SimulatedCamera() = default;

SimulatedCamera::~SimulatedCamera() = default;

void SimulatedCamera::Settings(XMLSection const& settings) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t known = settings_.errors.size();
    ApplySettings(settings, settings_);
    for (std::size_t i = known; i < settings_.errors.size(); ++i)
        Report("settings: " + settings_.errors[i]);
    framerate_ = settings_.framerate;
    shutter_ = settings_.shutter;
    // Time goes on from the last frame at the (possibly new) rate, and the
    // next frame is due at once: the old anchor, taken with another rate or
    // pacing, could put it as far in the future as the camera has run.
    Anchor(frame_ + 1, frame_ < 0 ? 0.0 : frameTime_ + 1.0 / framerate_, Clock::now());
    scene_ = SimScene(settings_.targets, settings_.looseMarkers, settings_.seed);
    // The cameras are known from the settings on; their models are read when
    // they are started, or at the next frame of a running camera.
    cameras_.clear();
    for (const std::string& key : settings_.cameraKeys) {
        cameras_.push_back(std::make_unique<Camera>());
        cameras_.back()->key = key;
    }
    opened_ = false;
}

bool SimulatedCamera::OpenCameras() {
    SimSettings checked = settings_;
    ValidateSettings(checked);
    if (!checked.errors.empty()) {
        for (std::size_t i = settings_.errors.size(); i < checked.errors.size(); ++i)
            Report("settings: " + checked.errors[i]);
        status_ = settings_.cameraKeys.size() < 2 ? kStatusWrongCameraCount : kStatusFault;
        return false;
    }
    for (const auto& camera : cameras_) {
        std::string path =
            settings_.calibrationFolder.empty() ? "" : settings_.calibrationFolder + "/";
        path += "kesa_" + camera->key + ".cam";
        koad_destroy_dist2cormap(&camera->model);
        koa_init_camera(&camera->model, 0);
        if (!koa_readcam(path.c_str(), &camera->model)) {
            Report("cannot read the calibration of camera " + camera->key + " from " + path);
            status_ = kStatusFault;
            return false;
        }
        // Projection needs only the forward model; a stored map is not used.
        koad_destroy_dist2cormap(&camera->model);
        if (camera->model.width != settings_.imageWidth ||
            camera->model.height != settings_.imageHeight) {
            Report("the calibration of camera " + camera->key + " is for " +
                   std::to_string(camera->model.width) + " x " +
                   std::to_string(camera->model.height) + " pixels, the cameras have " +
                   std::to_string(settings_.imageWidth) + " x " +
                   std::to_string(settings_.imageHeight));
            status_ = kStatusFault;
            return false;
        }
    }
    opened_ = true;
    return true;
}

bool SimulatedCamera::Start() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (running_) return true;
    if (!opened_ && !OpenCameras()) return false;
    status_ = kStatusRunning;
    running_ = true;
    // Time goes on from the last frame; the next frame is due at once.
    Anchor(frame_ + 1, frame_ < 0 ? 0.0 : frameTime_ + 1.0 / framerate_, Clock::now());
    return true;
}

void SimulatedCamera::Stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
    opened_ = false;  // the next Start reads the calibrations again
}

void SimulatedCamera::Pause() {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
}

int SimulatedCamera::GetStatus() {
    std::lock_guard<std::mutex> lock(mutex_);
    return status_;
}

void SimulatedCamera::Anchor(long long nextFrame, double nextTime, Clock::time_point nextDue) {
    anchorFrame_ = nextFrame;
    anchorTime_ = nextTime;
    anchorClock_ = nextDue;
}

double SimulatedCamera::TimeOf(long long frame) const {
    return anchorTime_ + static_cast<double>(frame - anchorFrame_) / framerate_;
}

SimulatedCamera::Clock::time_point SimulatedCamera::DueOf(long long frame) const {
    std::chrono::duration<double> offset(static_cast<double>(frame - anchorFrame_) / framerate_);
    return anchorClock_ + std::chrono::duration_cast<Clock::duration>(offset);
}

bool SimulatedCamera::HasNewFrame() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!running_) return false;
    if (!opened_ && !OpenCameras()) {
        // Settings applied while running named cameras that cannot be used.
        running_ = false;
        return false;
    }
    long long next = frame_ + 1;
    if (settings_.pacing == Pacing::RealTime) {
        Clock::time_point due = DueOf(next);
        if (Clock::now() < due) {
            // Wait without the lock so that settings calls are not held up.
            lock.unlock();
            std::this_thread::sleep_until(due);
            lock.lock();
            if (!running_) return false;
            next = frame_ + 1;
        }
        // Like real cameras, a late reader gets the newest frame; the ones in
        // between are lost.
        double elapsed = std::chrono::duration<double>(Clock::now() - anchorClock_).count();
        long long newest = anchorFrame_ + static_cast<long long>(std::floor(elapsed * framerate_));
        next = std::max(next, newest);
    }
    MakeFrame(next);
    return true;
}

void SimulatedCamera::MakeFrame(long long frame) {
    frame_ = frame;
    frameTime_ = TimeOf(frame);
    available_ = settings_.pacing == Pacing::RealTime ? DueOf(frame) : Clock::now();
    truth_ = scene_.At(frameTime_);
    for (std::size_t c = 0; c < cameras_.size(); ++c) SeeMarkers(c, frame, truth_);
}

void SimulatedCamera::SeeMarkers(std::size_t cameraIndex, long long frame,
                                 const SceneState& state) {
    Camera& camera = *cameras_[cameraIndex];
    const KOA_CAMERA& model = camera.model;
    // One generator per camera and frame: a frame's markers depend only on
    // the seed and the frame, not on what was requested before.
    SimRandom random =
        SimRandom::For(settings_.seed, static_cast<std::uint64_t>(frame), cameraIndex + 1);
    std::vector<Marker>& markers = camera.markers.markers;
    markers.clear();
    camera.markers.time = frameTime_;
    for (const TruthMarker& truth : state.markers) {
        float observed[2];
        bool seen = Project(model, truth.position, observed);
        double noiseX = settings_.noise > 0.0 ? settings_.noise * random.Gaussian() : 0.0;
        double noiseY = settings_.noise > 0.0 ? settings_.noise * random.Gaussian() : 0.0;
        bool dropped = settings_.dropout > 0.0 && random.Uniform() < settings_.dropout;
        if (!seen || dropped) continue;
        float x = static_cast<float>(observed[0] + noiseX);
        float y = static_cast<float>(observed[1] + noiseY);
        if (!InImage(model, x, y)) continue;
        markers.push_back(
            MakeMarker(x, y, truth.targetId < 0 ? kLooseMarker : truth.targetId, truth.markerId));
    }
    MergeCloseMarkers(markers, settings_.mergeDistance);
    for (int g = 0; g < settings_.ghosts; ++g) {
        float x = static_cast<float>(random.Uniform(0.0, model.width));
        float y = static_cast<float>(random.Uniform(0.0, model.height));
        markers.push_back(MakeMarker(x, y, kGhostMarker, g));
    }
    if (settings_.shuffle) {
        for (std::size_t i = markers.size(); i > 1; --i)
            std::swap(markers[i - 1], markers[random.Next() % i]);
    }
}

void SimulatedCamera::GetMarkers(std::map<std::string, MarkerList>& markers) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& camera : cameras_) markers[camera->key] = camera->markers;
}

void SimulatedCamera::GetImages(std::map<std::string, CameraImage*>& images) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& camera : cameras_) {
        if (!camera->transfer) continue;
        if (camera->renderedFrame != frame_) Render(*camera);
        images[camera->key] = &camera->image;
    }
}

void SimulatedCamera::Render(Camera& camera) {
    CameraImage& image = camera.image;
    image.resize(static_cast<unsigned>(settings_.imageWidth),
                 static_cast<unsigned>(settings_.imageHeight));
    const double radius = settings_.discRadius;
    const int w = settings_.imageWidth;
    const int h = settings_.imageHeight;
    for (const Marker& marker : camera.markers.markers) {
        int x0 = std::max(0, static_cast<int>(std::floor(marker.x - radius - 1)));
        int x1 = std::min(w - 1, static_cast<int>(std::ceil(marker.x + radius + 1)));
        int y0 = std::max(0, static_cast<int>(std::floor(marker.y - radius - 1)));
        int y1 = std::min(h - 1, static_cast<int>(std::ceil(marker.y + radius + 1)));
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                // A bright disc with a one-pixel soft edge, centred where the
                // marker was reported.
                double d = std::hypot(x - marker.x, y - marker.y);
                double cover = std::clamp(radius + 0.5 - d, 0.0, 1.0);
                auto value = static_cast<unsigned char>(std::lround(255.0 * cover));
                unsigned char& pixel = image.data[static_cast<std::size_t>(y) * w + x];
                pixel = std::max(pixel, value);
            }
        }
    }
    image.time(frameTime_);
    image.frameid(static_cast<unsigned>(std::max(frame_, 0LL)));
    image.set_updated(true);
    camera.renderedFrame = frame_;
}

void SimulatedCamera::SetLogger(Poco::Logger& logger) {
    std::lock_guard<std::mutex> lock(mutex_);
    logger_ = &logger;
}

void SimulatedCamera::Report(const std::string& message) {
    if (logger_ != nullptr) {
        logger_->error("SimCam: " + message);
    } else {
        std::cerr << "SimCam: " << message << std::endl;
    }
}

int SimulatedCamera::GetImageWidth() {
    std::lock_guard<std::mutex> lock(mutex_);
    return settings_.imageWidth;
}

int SimulatedCamera::GetImageHeight() {
    std::lock_guard<std::mutex> lock(mutex_);
    return settings_.imageHeight;
}

double SimulatedCamera::GetSensorPixelSize() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Without any settings section the plug-in list has nothing for this
    // camera model.
    return settings_.configured ? settings_.pixelSize : -1.0;
}

void SimulatedCamera::SetImageTransfer(const std::string& key, ImageTransferMode mode) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& camera : cameras_)
        if (camera->key == key) camera->transfer = mode != 0;
}

void SimulatedCamera::SetGroupImageTransfer(unsigned int group, ImageTransferMode mode) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (group != 0) return;  // one group holds every camera
    for (const auto& camera : cameras_) camera->transfer = mode != 0;
}

int SimulatedCamera::GetNumCameras() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(cameras_.size());
}

void SimulatedCamera::GetCameraGroups(std::vector<CameraGroup>& groups) {
    std::lock_guard<std::mutex> lock(mutex_);
    CameraGroup group;
    group.name = "SimCam";
    group.info = "simulated tracking unit";
    for (std::size_t i = 0; i < cameras_.size(); ++i) {
        group.camera_indices.push_back(static_cast<unsigned int>(i));
        group.camera_keys.push_back(cameras_[i]->key);
        group.camera_infos.push_back("simulated camera");
    }
    groups.push_back(group);
}

int SimulatedCamera::GetCameraKey(int index, std::string& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (index < 0 || static_cast<std::size_t>(index) >= cameras_.size()) return 1;
    key = cameras_[static_cast<std::size_t>(index)]->key;
    return 0;
}

double SimulatedCamera::GetFramerate() {
    std::lock_guard<std::mutex> lock(mutex_);
    return framerate_;
}

int SimulatedCamera::SetFramerate(double framerate) {
    std::lock_guard<std::mutex> lock(mutex_);
    bool supported = std::any_of(settings_.framerates.begin(), settings_.framerates.end(),
                                 [framerate](double r) { return std::abs(r - framerate) < 1e-6; });
    if (!supported) return 1;
    // Time and pacing go on from the current frame at the new rate.
    double lastTime = frame_ < 0 ? -1.0 / framerate : frameTime_;
    Clock::time_point lastDue = frame_ < 0 ? Clock::now() : DueOf(frame_);
    framerate_ = framerate;
    std::chrono::duration<double> period(1.0 / framerate_);
    Anchor(frame_ + 1, lastTime + 1.0 / framerate_,
           lastDue + std::chrono::duration_cast<Clock::duration>(period));
    return 0;
}

void SimulatedCamera::GetSupportedFramerates(std::vector<double>& framerates) {
    std::lock_guard<std::mutex> lock(mutex_);
    framerates = settings_.framerates;
}

double SimulatedCamera::GetShutter() {
    std::lock_guard<std::mutex> lock(mutex_);
    return shutter_;
}

int SimulatedCamera::SetShutter(double shutter) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!(shutter >= settings_.shutterMin && shutter <= settings_.shutterMax)) return 1;
    shutter_ = shutter;
    return 0;
}

void SimulatedCamera::GetShutterRange(double& minimum, double& maximum) {
    std::lock_guard<std::mutex> lock(mutex_);
    minimum = settings_.shutterMin;
    maximum = settings_.shutterMax;
}

void SimulatedCamera::GroundTruth(SimCamTruth& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    out.frame = frame_;
    out.time = frameTime_;
    out.available = std::chrono::duration<double>(available_.time_since_epoch()).count();
    out.markers.clear();
    out.poses.clear();
    for (const TruthMarker& m : truth_.markers)
        out.markers.push_back(
            {m.targetId, m.markerId, {m.position.x(), m.position.y(), m.position.z()}});
    for (const TruthPose& p : truth_.poses) {
        SimCamTruthPose pose;
        pose.targetId = p.targetId;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) pose.pose[4 * r + c] = p.pose(r, c);
        out.poses.push_back(pose);
    }
}

}  // namespace simcam
