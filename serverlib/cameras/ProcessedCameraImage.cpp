/*
 * Keeps one camera's model together with its current 2D points and a list of recorded point
 * frames. Points arrive from detected markers, a recorded frame or a dataset file, and each of
 * these ways ends in DoCorrectPoints, which derives the corrected points through the camera model.
 * Calibration is loaded by CameraInput, whose remembered path then decides where a new pose is
 * written and where the factory copy is looked for. Dataset files are built and parsed wholly in
 * memory, so a malformed file changes neither the current points nor the recorded frames.
 */
#include "cameras/ProcessedCameraImage.h"

#include <cstdint>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "cameras/CalibrationFile.h"
#include "cameras/DistortionMap.h"
#include "foundation/AtomicFile.h"
#include "foundation/FileUtils.h"

namespace {

// A frame of the dataset file is a 32-bit count and 8 bytes per point.
constexpr size_t kCountBytes = sizeof(int32_t);
constexpr size_t kPointBytes = 2 * sizeof(float);
static_assert(sizeof(float) == 4, "dataset files hold 32-bit floats");

// Lets callers pass null when they do not want the text; the bool result alone then reports the
// failure.
void SetError(std::string* error, const std::string& text) {
    if (error != nullptr) {
        *error = text;
    }
}

// Parses frames from the start of `bytes`, at most `maxFrames` of them.
// Every parsed frame must be complete with a count that is not negative;
// otherwise the result is false and `error` names the bad frame.
bool ParseFrames(const std::string& bytes, const char* path, size_t maxFrames,
                 std::vector<std::vector<TPoint<float>>>& frames, std::string* error) {
    // `offset` never passes the end of `bytes`, because both size checks come before it advances;
    // the unsigned subtractions below therefore cannot wrap. A frame of 2 points takes 4 + 2 * 8 =
    // 20 bytes, and a frame of 0 points takes 4 and is kept as an empty list.
    size_t offset = 0;
    while (offset < bytes.size() && frames.size() < maxFrames) {
        const size_t frame = frames.size();
        if (bytes.size() - offset < kCountBytes) {
            SetError(error, std::string("dataset file '") + path +
                                "' ends inside the count of frame " + std::to_string(frame));
            return false;
        }
        int32_t count = 0;
        std::memcpy(&count, bytes.data() + offset, kCountBytes);
        offset += kCountBytes;
        if (count < 0) {
            SetError(error, std::string("dataset file '") + path +
                                "' has a negative point count (" + std::to_string(count) +
                                ") in frame " + std::to_string(frame));
            return false;
        }
        // Checked against the bytes that are left before anything is
        // allocated, so a damaged count cannot ask for a huge buffer.
        const size_t needed = static_cast<size_t>(count) * kPointBytes;
        if (bytes.size() - offset < needed) {
            SetError(error, std::string("dataset file '") + path + "' ends inside frame " +
                                std::to_string(frame) + " (" + std::to_string(count) +
                                " points announced)");
            return false;
        }
        std::vector<TPoint<float>> points(static_cast<size_t>(count));
        for (TPoint<float>& p : points) {
            std::memcpy(&p.x, bytes.data() + offset, sizeof(float));
            std::memcpy(&p.y, bytes.data() + offset + sizeof(float), sizeof(float));
            offset += kPointBytes;
        }
        // Frames parsed before a bad one stay in `frames` even when the result is false, so
        // callers pass a local list and use it only on success.
        frames.push_back(std::move(points));
    }
    return true;
}

}  // namespace

ProcessedCameraImage::ProcessedCameraImage(int cameraIndex) : index(cameraIndex) {
    // Zeroing has to come before koa_init_camera, since afterwards it would wipe what that call
    // set.
    std::memset(&camera, 0, sizeof camera);
    koa_init_camera(&camera, index);
}

ProcessedCameraImage::~ProcessedCameraImage() {
    koad_destroy_dist2cormap(&camera);
}

bool ProcessedCameraImage::CameraInput(const std::string& path) {
    // Cleared first, so every early return below leaves the camera marked as not calibrated, even
    // if an earlier call had succeeded.
    calibrated = false;
    if (path.empty()) {
        // A usage error of the caller; the detector runs inside applications'
        // processes, so it is reported and refused rather than ending them.
        std::cerr << "Error: could not read cameras, no path specified\n";
        return false;
    }
    // Remembered before the file is known to exist: after a failed load, SetExtrinsicParameters
    // still writes to this path.
    calibrationPath = path;
    if (!KOA::FileExists(path)) {
        return false;
    }
    if (koa_read_camera(path.c_str(), &camera) != 1) {
        std::cerr << "Error: could not read cameras, invalid file format\n";
        return false;
    }
    calibrated = true;
    return true;
}

void ProcessedCameraImage::SetMarkers(const std::vector<Marker>& list, int maximum) {
    // The sign is tested before the cast, because a negative maximum would turn into a huge
    // size_t. With 5 markers, a maximum of 3 keeps the first 3 and a maximum of -1 keeps none.
    const size_t kept = maximum <= 0 ? 0 : std::min(list.size(), static_cast<size_t>(maximum));
    markers.assign(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(kept));
    rawPoints.resize(kept);
    for (size_t i = 0; i < kept; ++i) {
        rawPoints[i] = TPoint<float>(markers[i].x, markers[i].y);
    }
    DoCorrectPoints();
}

// Must run after every replacement of `rawPoints`, as the corrected points do not follow by
// themselves.
void ProcessedCameraImage::DoCorrectPoints() {
    koa_correct_points(&camera, 1, rawPoints, correctedPoints);
}

void ProcessedCameraImage::Clear() {
    rawPoints.clear();
    markers.clear();
}

void ProcessedCameraImage::GetExtrinsicParameters(TMatrix<float>& out) const {
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            // The same column-major layout that ToColumnMajor writes: the x translation out(0, 3)
            // comes from cam2world[4 * 3 + 0], element 12.
            out(r, c) = camera.cam2world[4 * c + r];
        }
    }
}

namespace {

// The model's column-major order: cam2world[4c + r] = m(r, c).
void ToColumnMajor(const TMatrix<float>& m, float* pose) {
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            pose[4 * c + r] = m(r, c);
        }
    }
}

}  // namespace

// The model takes the pose before the file is written, so a false result means that only the file
// lacks it; the new pose stays in effect in memory.
bool ProcessedCameraImage::SetExtrinsicParameters(const TMatrix<float>& m) {
    float pose[16];
    ToColumnMajor(m, pose);
    koa_set_extrinsic(&camera, pose);
    if (calibrationPath.empty()) {
        return true;  // no calibration file was ever named for this camera
    }
    return koa_write_camera(calibrationPath.c_str(), &camera) == 1;
}

// Gives the calibration file content for pose `m` without changing this camera or writing
// anything. The copied record must not be passed to koad_destroy_dist2cormap, because the
// destructor releases the shared map through `camera`.
std::string ProcessedCameraImage::CalibrationWithPose(const TMatrix<float>& m) const {
    // A copy of the record: the model keeps its pose until the file holds
    // the new one. The copy shares the correction map, which is only read.
    KOA_CAMERA moved = camera;
    float pose[16];
    ToColumnMajor(m, pose);
    koa_set_extrinsic(&moved, pose);
    return koa_camfile_content(&moved);
}

bool ProcessedCameraImage::ReadFactoryCalibration(std::string& content, std::string* error) const {
    if (calibrationPath.empty()) {
        SetError(error, "camera " + std::to_string(index) + " has no calibration file");
        return false;
    }
    const std::string factory = calibrationPath + ".fd";
    if (!KOA::FileExists(factory)) {
        SetError(error, "the factory calibration " + factory + " is missing");
        return false;
    }
    if (!KOA::ReadWholeFile(factory, content)) {
        SetError(error, "the factory calibration " + factory + " cannot be read");
        return false;
    }
    return true;
}

// Only the file changes here. The model in memory keeps its present calibration until CameraInput
// reads the file again.
bool ProcessedCameraImage::SetCalibrationDefault(std::string* error) {
    // The factory copy replaces the calibration file in one step, so a copy
    // that fails half-way never leaves a truncated calibration behind.
    std::string content;
    if (!ReadFactoryCalibration(content, error)) {
        return false;
    }
    std::string why;
    if (!KOA::WriteFileAtomically(calibrationPath, content, &why)) {
        SetError(error, "could not write " + calibrationPath + " (" + why + ")");
        return false;
    }
    return true;
}

void ProcessedCameraImage::Save2DPoints() {
    recordedFrames.push_back(rawPoints);
}

// Makes a recorded frame current again; valid numbers run from 0 to the recorded count minus one.
// `markers` is left as it was, so it need not match `rawPoints` afterwards.
bool ProcessedCameraImage::Get2DPoints(int frame) {
    if (frame < 0 || frame >= static_cast<int>(recordedFrames.size())) {
        return false;
    }
    rawPoints = recordedFrames[static_cast<size_t>(frame)];
    DoCorrectPoints();
    return true;
}

bool ProcessedCameraImage::WriteDataset(const char* path, std::string* error) {
    if (path == nullptr || *path == '\0') {
        SetError(error, "no dataset file name given");
        return false;
    }
    std::string bytes;
    for (const std::vector<TPoint<float>>& frame : recordedFrames) {
        // Stored as 32 bits whatever the width of size_t, to match the count that ParseFrames
        // reads back.
        const int32_t count = static_cast<int32_t>(frame.size());
        bytes.append(reinterpret_cast<const char*>(&count), kCountBytes);
        for (const TPoint<float>& p : frame) {
            bytes.append(reinterpret_cast<const char*>(&p.x), sizeof(float));
            bytes.append(reinterpret_cast<const char*>(&p.y), sizeof(float));
        }
    }
    std::string why;
    if (!KOA::WriteFileAtomically(path, bytes, &why)) {
        SetError(error, std::string("could not write dataset file '") + path + "': " + why);
        return false;
    }
    return true;
}

bool ProcessedCameraImage::ReadDataset(const char* path, std::string* error) {
    std::string bytes;
    if (path == nullptr || !KOA::ReadWholeFile(path, bytes)) {
        SetError(error, std::string("could not open dataset file '") + (path ? path : "") + "'");
        return false;
    }
    std::vector<std::vector<TPoint<float>>> frames;
    // The byte count serves as a frame limit that is never reached, since each frame takes at
    // least 4 bytes: the whole file must parse. An empty file succeeds and adds nothing.
    if (!ParseFrames(bytes, path, bytes.size(), frames, error)) {
        return false;
    }
    for (std::vector<TPoint<float>>& frame : frames) {
        // Appended after the frames already recorded, so reading two datasets in turn joins them.
        recordedFrames.push_back(std::move(frame));
    }
    return true;
}

bool ProcessedCameraImage::Read2DPoints(const char* path, std::string* error) {
    std::string bytes;
    if (path == nullptr || !KOA::ReadWholeFile(path, bytes)) {
        SetError(error, std::string("could not open dataset file '") + (path ? path : "") + "'");
        return false;
    }
    std::vector<std::vector<TPoint<float>>> frames;
    // Parsing stops after one frame, so damage later in the file goes unnoticed here, while
    // ReadDataset would refuse the same file.
    if (!ParseFrames(bytes, path, 1, frames, error)) {
        return false;
    }
    if (frames.empty()) {
        SetError(error, std::string("dataset file '") + path + "' holds no frame");
        return false;
    }
    rawPoints = std::move(frames.front());
    DoCorrectPoints();
    return true;
}
