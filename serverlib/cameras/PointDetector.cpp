#include "cameras/PointDetector.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>

#include "cameras/PointIdCounter.h"
#include "cameras/ReferenceSystem.h"
#include "foundation/AtomicFileSet.h"
#include "foundation/Logger.h"
#include "foundation/TrackerConfig.h"
#include "foundation/ZAVException.h"

namespace {

// Cameras closer together than this (metres) form no stereo pair.
constexpr float kMinimumBaseline = 0.05f;

// Locations reported when a reference matrix is refused.
constexpr int kLineNotOrthonormal = 184;
constexpr int kLineNotHomogeneous = 179;

float OpticalCentreDistance(const KOA_CAMERA& a, const KOA_CAMERA& b) {
    const float dx = a.cam2world[12] - b.cam2world[12];
    const float dy = a.cam2world[13] - b.cam2world[13];
    const float dz = a.cam2world[14] - b.cam2world[14];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

}  // namespace

PointDetector::PointDetector(const boost::filesystem::path& configFolder,
                             Norvek::ICameraPlugin* plugin)
    : plugin_(plugin), configFolder_(configFolder.string()) {
    float epiError = 4.0f;
    TrackerConfig::Inst().GetStereoEpiError(epiError);
    stereoParams.epiError = epiError;
    stereoParams.predictionDistance2 = 1.6e-5;
    stereoParams.minCost = 0.01;
    stereoParams.maxCost = 12.5;

    float sigma = 0.004f;
    TrackerConfig::Inst().GetFrameToFrameDistance(sigma);
    frameParams.method = 0;
    frameParams.sigma = sigma;
    frameParams.threshold = 0.1;

    // Replaced by the first load; the identity keeps the values defined.
    reference_.SetIdentity();
    inverseReference_.SetIdentity();
}

PointDetector::~PointDetector() {
    Clear();
}

void PointDetector::Clear() {
    // The pairs point at the cameras, so they go first.
    cameraSets.clear();
    sortedCameraSets.clear();
    ownedSets_.clear();
    cameras.clear();
}

bool PointDetector::InitCameras(const std::string& /*name*/, bool skipStart) {
    Clear();
    if (plugin_ == nullptr) return false;
    if (!skipStart && !datasetLoaded_ && !plugin_->Start()) return false;
    const int count = std::max(0, plugin_->GetNumCameras());
    for (int i = 0; i < count; ++i) cameras.push_back(std::make_unique<ProcessedCameraImage>(i));
    calibrationFolder_ = configFolder_;
    LoadCameraCalibration();
    return true;
}

void PointDetector::StopCameras() {
    if (plugin_ != nullptr) plugin_->Stop();
}

// --- Calibration and camera pairs ---------------------------------------

void PointDetector::LoadCameraCalibration() {
    cameraSets.clear();
    sortedCameraSets.clear();
    ownedSets_.clear();
    CreateCameraSets();
    sortedCameraSets = cameraSets;
    std::sort(sortedCameraSets.begin(), sortedCameraSets.end(), sort_camera_sets);
    ReadCalibrationFiles();
    KeepPairsWithBaseline();
    LoadReference();
    SetReferenceSets();
}

void PointDetector::CreateCameraSets() {
    // Every unordered pair, ordered by the right camera and then the left:
    // (0,1), (0,2), (1,2), (0,3), ...
    for (std::size_t j = 1; j < cameras.size(); ++j) {
        for (std::size_t i = 0; i < j; ++i) {
            const int number = static_cast<int>(ownedSets_.size());
            ownedSets_.push_back(
                std::make_unique<CameraImageSet>(number, cameras[i].get(), cameras[j].get()));
            cameraSets.push_back(ownedSets_.back().get());
        }
    }
}

void PointDetector::ReadCalibrationFiles() {
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        std::string key;
        if (plugin_ != nullptr) plugin_->GetCameraKey(static_cast<int>(i), key);
        cameras[i]->CameraInput(calibrationFolder_ + "/kesa_" + key + ".cam");
    }
}

void PointDetector::KeepPairsWithBaseline() {
    std::vector<CameraImageSet*> kept;
    for (CameraImageSet* set : cameraSets) {
        if (OpticalCentreDistance(set->leftCamera->camera, set->rightCamera->camera) <
            kMinimumBaseline)
            continue;  // stays in sortedCameraSets, where it never has points
        set->InitPair();
        kept.push_back(set);
    }
    cameraSets.swap(kept);
}

bool PointDetector::sort_camera_sets(CameraImageSet* a, CameraImageSet* b) {
    // A strict order: std::sort must never see an element ordered before itself.
    const int aLeft = a->leftCamera->index;
    const int bLeft = b->leftCamera->index;
    if (aLeft != bLeft) return aLeft < bLeft;
    return a->rightCamera->index < b->rightCamera->index;
}

bool PointDetector::SetCalibrationDefault(std::string* error) {
    std::vector<KOA::FileReplacement> files(cameras.size());
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        files[i].path = cameras[i]->calibrationPath;
        if (!cameras[i]->ReadFactoryCalibration(files[i].content, error)) return false;
    }
    return KOA::WriteFilesTogether(files, error);
}

void PointDetector::GetExtrinsicParameters(std::vector<TMatrix<float>>& out) const {
    out.resize(cameras.size());
    for (std::size_t i = 0; i < cameras.size(); ++i) cameras[i]->GetExtrinsicParameters(out[i]);
}

bool PointDetector::SetExtrinsicParameters(const std::vector<TMatrix<float>>& in,
                                           std::string* error, bool* notWritten) {
    if (in.size() != cameras.size()) {
        if (error != nullptr)
            *error = std::to_string(in.size()) + " poses were given for " +
                     std::to_string(cameras.size()) + " open cameras";
        return false;
    }
    // A pose that is not finite would be written into the calibration file,
    // which could then not be read back: the camera would lose its
    // calibration. Such a set is refused as a whole.
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (!std::all_of(in[i].m, in[i].m + 16, [](float v) { return std::isfinite(v); })) {
            if (error != nullptr)
                *error = "the pose of camera " + std::to_string(i) + " is not finite";
            return false;
        }
    }
    // A camera's new pose is only in its file until the reload below: the
    // cameras and the files never part, whether the write succeeded or not.
    std::vector<KOA::FileReplacement> files;
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        if (cameras[i]->calibrationPath.empty()) {
            cameras[i]->SetExtrinsicParameters(in[i]);  // no file to keep it in
            continue;
        }
        files.push_back({cameras[i]->calibrationPath, cameras[i]->CalibrationWithPose(in[i])});
    }
    const bool written = KOA::WriteFilesTogether(files, error);
    if (notWritten != nullptr) *notWritten = !written;
    LoadCameraCalibration();
    return written;
}

void PointDetector::SetStereoMethod(int method) {
    for (CameraImageSet* set : cameraSets) set->stereoMethod = method;
}

// --- One pass -------------------------------------------------------------

void PointDetector::Find3DPoints(const std::vector<TVector<float>>& predicted) {
    if (timeMatching) PredictPoints();
    FindPointsCameraSets(predicted);
    CombinePointsCameraSets();
    // The 3D step ends with the merge of the pairs' points; the timer has
    // run on since the pairs began.
    time3D = timer_.GetDelta();
    if (timeMatching) DoTimeMatching();
}

void PointDetector::PredictPoints() {
    previousPoints = points;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const TVector<float>& position = points[i].position;
        const TVector<float>& velocity = points[i].velocity;
        previousPoints[i].measuredPosition = position;
        previousPoints[i].position = TVector<float>(
            position.x + velocity.x, position.y + velocity.y, position.z + velocity.z);
    }
}

void PointDetector::Find2DPoints() {
    timer_.Reset();
    for (auto& camera : cameras) camera->Clear();
    // Without a new frame every camera stays without raw points, so no pair
    // finds a match and the pass gives no points.
    if (plugin_ == nullptr || !plugin_->HasNewFrame()) return;

    std::map<std::string, MarkerList> markers;
    plugin_->GetMarkers(markers);
    // A frame with a marker list for every camera; with any other count the
    // lists cannot be told apart reliably and the frame's markers are dropped.
    if (!markers.empty() && markers.size() == cameras.size()) {
        static const std::vector<Marker> kNoMarkers;
        const int maximum = static_cast<int>(std::min<unsigned>(maxNumberBlobs, INT_MAX));
        for (std::size_t i = 0; i < cameras.size(); ++i) {
            std::string key;
            if (plugin_->GetCameraKey(static_cast<int>(i), key) != 0) continue;
            const auto found = markers.find(key);
            cameras[i]->SetMarkers(found == markers.end() ? kNoMarkers : found->second.markers,
                                   maximum);
        }
    }
    if (!markers.empty()) frameTime = markers.begin()->second.time;
    time2D = timer_.GetDelta();
    timer_.Reset();
}

void PointDetector::FindPointsCameraSets(const std::vector<TVector<float>>& predicted) {
    Find2DPoints();
    for (CameraImageSet* set : cameraSets) {
        if (set->leftCamera->calibrated && set->rightCamera->calibrated)
            set->Find3DPoints(predicted, stereoParams, clusterPoints);
    }
    time3D = timer_.GetDelta();
}

void PointDetector::CombinePointsCameraSets() {
    points.clear();
    if (cameraSets.empty()) return;
    if (cameraSets.size() == 1) {
        points = cameraSets.front()->points;
        return;
    }
    merger_.Merge(sortedCameraSets, inverseReference_, points);
}

void PointDetector::DoTimeMatching() {
    timer_.Reset();
    carriedIds_.clear();
    if (!previousPoints.empty() && !points.empty()) {
        FrameCorrespondence correspondence(points, previousPoints, frameParams);
        correspondence.Run();
        for (int i = 0; i < correspondence.GetSize(); ++i) {
            const int j = correspondence.get(i);
            if (j < 0 || static_cast<std::size_t>(j) >= previousPoints.size()) continue;
            Point3D& current = points[i];
            const Point3D& previous = previousPoints[j];
            current.previousIndex = j;
            current.velocity = TVector<float>(current.position.x - previous.measuredPosition.x,
                                              current.position.y - previous.measuredPosition.y,
                                              current.position.z - previous.measuredPosition.z);
            current.id = previous.id;
            current.age = previous.age + 1;
            if (previous.id >= 0) {
                PointIdCounter::Carry(previous.id);
                carriedIds_.push_back(previous.id);
            }
        }
    }
    std::sort(carriedIds_.begin(), carriedIds_.end());
    for (Point3D& point : points) {
        if (point.id == -1) point.id = PointIdCounter::Next(carriedIds_);
    }
    timeMatchingTime = timer_.GetDelta();
}

void PointDetector::Reset() {
    points.clear();
    previousPoints.clear();
}

// --- Reference system -----------------------------------------------------

void PointDetector::GetReference(TMatrix<float>& out) const {
    out = reference_;
}

void PointDetector::SetReferenceAbsolute(const TMatrix<float>& m) {
    // The same rule as for a stored reference: a rigid transformation within
    // the working range; anything else would leave no target to be found.
    switch (CheckReference(m)) {
        case ReferenceCheck::Usable:
            break;
        case ReferenceCheck::NotOrthonormal:
            throw Norvek::TrackerException(
                "SetReferenceAbsolute", kLineNotOrthonormal,
                "Setting reference failed. Supplied rotation component is non-orthonormal.");
        case ReferenceCheck::NotHomogeneous:
            throw Norvek::TrackerException(
                "SetReferenceAbsolute", kLineNotHomogeneous,
                "Setting reference failed. Last row is not homogeneous [0 0 0 1].");
        case ReferenceCheck::NotFinite:
            // The file written from it could not be read back either.
            throw Norvek::TrackerException("SetReferenceAbsolute", __LINE__,
                                           "Setting reference failed. Supplied translation is "
                                           "not finite.");
        case ReferenceCheck::Reflection:
            throw Norvek::TrackerException("SetReferenceAbsolute", __LINE__,
                                           "Setting reference failed. Supplied rotation "
                                           "component is a reflection, not a rotation.");
        case ReferenceCheck::OutOfRange:
            throw Norvek::TrackerException("SetReferenceAbsolute", __LINE__,
                                           "Setting reference failed. Supplied translation is "
                                           "100 m or more from the unit.");
    }
    CommitReference(m, "SetReferenceAbsolute", __LINE__);
}

void PointDetector::SetReference(const TMatrix<float>& relative) {
    SetReferenceAbsolute(reference_ * relative);
}

void PointDetector::SetReferenceDefault() {
    CommitReference(TMatrix<float>::Identity(), "SetReferenceDefault", __LINE__);
}

void PointDetector::CommitReference(const TMatrix<float>& m, const char* function, int line) {
    const TMatrix<float> oldReference = reference_;
    const TMatrix<float> oldInverse = inverseReference_;
    reference_ = m;
    inverseReference_ = m;
    inverseReference_.Inverse();
    std::string error;
    if (!SaveReference(&error)) {
        // The file still holds the old reference, and so does the detector.
        reference_ = oldReference;
        inverseReference_ = oldInverse;
        throw Norvek::IOException(
            function, line,
            ("Setting reference failed. The reference file could not be written: " + error)
                .c_str());
    }
    haveReference_ = true;
    SetReferenceSets();
}

void PointDetector::SetReferenceSets() {
    for (CameraImageSet* set : cameraSets) set->SetReference(reference_);
}

void PointDetector::LoadReference() {
    LoadReferenceFile(configFolder_, haveReference_, reference_, inverseReference_);
    haveReference_ = true;
}

bool PointDetector::SaveReference(std::string* error) {
    return SaveReferenceFile(configFolder_, reference_, error);
}

// --- Recorded datasets ----------------------------------------------------

std::string PointDetector::DatasetFile(const std::string& name, int index) const {
    return name + "." + std::to_string(index) + ".dmp";
}

void PointDetector::Save2DPoints() {
    for (auto& camera : cameras) camera->Save2DPoints();
}

bool PointDetector::WriteDataset(const std::string& name) {
    bool ok = true;
    for (auto& camera : cameras) {
        const std::string path = DatasetFile(name, camera->index);
        std::string error;
        if (!camera->WriteDataset(path.c_str(), &error)) {
            LOG << "Writing the 2D dataset " << path << " failed: " << error << std::endl;
            ok = false;
        }
    }
    return ok;
}

bool PointDetector::ReadDataset(const std::string& name) {
    datasetName_ = name;
    bool ok = true;
    for (auto& camera : cameras) {
        const std::string path = DatasetFile(name, camera->index);
        std::string error;
        if (!camera->ReadDataset(path.c_str(), &error)) {
            LOG << "Reading the 2D dataset " << path << " failed: " << error << std::endl;
            ok = false;
        }
    }
    // A dataset that could not be read must not keep the cameras closed.
    if (ok) datasetLoaded_ = true;
    return ok;
}
