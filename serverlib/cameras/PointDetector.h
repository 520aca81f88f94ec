#pragma once
// The point detector: turns the 2D markers that the camera plug-in delivers
// for one frame into the frame's 3D marker points, each with an identifier
// that persists from pass to pass.
//
// It owns one ProcessedCameraImage per plug-in camera and one CameraImageSet
// per usable pair of cameras, loads the cameras' calibration files, forms and
// orders the pairs, merges the points of several pairs into one list, numbers
// the points over time through the frame-to-frame correspondence, and holds
// the reference system R in which every 3D point is reported (a point p in
// unit coordinates is reported as R^-1 p). R survives restarts in the file
// "derovazo.ref" of the configuration folder.
//
// One pass: Find3DPoints, after which the caller reads `points` directly. In
// image mode the caller runs Find2DPoints alone and reads each camera's raw
// points. The detector takes no locks and starts no threads; its owner calls
// it from one thread at a time.

#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "cameras/CameraImageSet.h"
#include "cameras/FrameCorrespondence.h"
#include "cameras/ICameraPlugin.h"
#include "cameras/Point3D.h"
#include "cameras/PointMerger.h"
#include "cameras/ProcessedCameraImage.h"
#include "cameras/ReferenceSystem.h"
#include "cameras/StereoCorrespondence.h"
#include "foundation/TMatrix.h"
#include "foundation/TVector.h"
#include "foundation/Timer.h"

class PointDetector {
public:
    // The plug-in is not owned and must outlive the detector. No camera is
    // opened here.
    PointDetector(const boost::filesystem::path& configFolder, Norvek::ICameraPlugin* plugin);
    // Deletes the cameras and pairs; does not stop the cameras.
    ~PointDetector();
    PointDetector(const PointDetector&) = delete;
    PointDetector& operator=(const PointDetector&) = delete;

    // Deletes all cameras and pairs.
    void Clear();
    // Opens the cameras (unless `skipStart` or a dataset is loaded), creates
    // one camera object per plug-in camera and loads the calibration. False
    // when the plug-in cannot start the cameras; the detector then has none.
    // `name` is not used.
    bool InitCameras(const std::string& name, bool skipStart);
    void StopCameras();

    // Rereads every camera's calibration file, rebuilds the camera pairs
    // (dropping those whose cameras are less than 0.05 m apart) and loads the
    // reference system.
    void LoadCameraCalibration();
    // Puts every camera's factory calibration in place of its calibration
    // file, all of them or none: false, with `error` naming why and no file
    // changed, when a camera has no factory copy or a file could not be
    // written. The caller reloads the calibration afterwards.
    bool SetCalibrationDefault(std::string* error = nullptr);
    // Camera i's pose in the unit, for every camera.
    void GetExtrinsicParameters(std::vector<TMatrix<float>>& out) const;
    // Gives camera i the pose in[i]: rewrites every calibration file, all of
    // them or none, and reloads the calibration, so the cameras hold what
    // the files hold. Nothing happens (false) unless `in` holds exactly one
    // matrix per camera, all of them finite; false too when a calibration
    // file could not be written (every camera then keeps its old pose, and
    // `notWritten` is set). `error` names why.
    bool SetExtrinsicParameters(const std::vector<TMatrix<float>>& in, std::string* error = nullptr,
                                bool* notWritten = nullptr);

    // Reference system.
    void GetReference(TMatrix<float>& out) const;
    // Makes m the reference, saves it and hands it to the pairs. Accepts a
    // rigid transformation within the working range (CheckReference).
    // Throws Norvek::TrackerException, changing nothing, when m's rotation
    // part is no rotation, its last row is not 0, 0, 0, 1 or its translation
    // is not finite or not below kMaxReferenceDistance, and
    // Norvek::IOException, changing nothing, when the file cannot be written.
    void SetReferenceAbsolute(const TMatrix<float>& m);
    // SetReferenceAbsolute(R * relative).
    void SetReference(const TMatrix<float>& relative);
    // The identity becomes the reference; saved and handed to the pairs.
    // Throws Norvek::IOException, changing nothing, when the file cannot be
    // written.
    void SetReferenceDefault();
    // Every pair in use receives R.
    void SetReferenceSets();
    // Reads R from the file (LoadReferenceFile). Without a file the identity
    // is set and written; a stored file that cannot be read or is refused by
    // CheckReference is logged and left untouched, and the identity (or, for
    // an unreadable file at a later load, the current R) is used in memory.
    // Does not hand R to the pairs.
    void LoadReference();
    // Writes R to the file in one step; false (logged, the old file kept)
    // when it cannot be written.
    bool SaveReference(std::string* error = nullptr);

    // Parameters, taking effect at the next pass.
    void SetStereoCorrParams(const StereoCorrespondence::Params& params) { stereoParams = params; }
    void SetFrameCorrParams(const FrameCorrespondence::Params& params) { frameParams = params; }
    void SetMaxNumberBlobs(unsigned count) { maxNumberBlobs = count; }
    unsigned GetMaxNumberBlobs() const { return maxNumberBlobs; }
    void SetBlobDetectionMethod(int method) { blobDetectionMethod = method; }
    int GetBlobDetectionMethod() const { return blobDetectionMethod; }
    // 0: stereo correspondence by cost; any other value: the row-table
    // matcher. Applies to every pair in use; pairs made later start with 0.
    void SetStereoMethod(int method);

    // One processing pass; `predicted` holds the predicted 3D positions of the
    // markers of the targets being followed (possibly none).
    void Find3DPoints(const std::vector<TVector<float>>& predicted);
    // The steps of a pass.
    void Find2DPoints();
    void FindPointsCameraSets(const std::vector<TVector<float>>& predicted);
    void CombinePointsCameraSets();
    void PredictPoints();
    void DoTimeMatching();
    // Empties both point lists: the next pass gives all its points new
    // identifiers.
    void Reset();

    // Recorded 2D datasets, one file per camera named "<name>.<index>.dmp".
    // Every camera appends its current raw points to its recorded frames.
    void Save2DPoints();
    // False when a camera's file cannot be written (the others are written).
    bool WriteDataset(const std::string& name);
    // Appends every camera's file to its recorded frames. Only when all files
    // were read is the dataset marked as loaded, after which InitCameras no
    // longer starts the cameras.
    bool ReadDataset(const std::string& name);
    bool DatasetLoaded() const { return datasetLoaded_; }
    const std::string& DatasetName() const { return datasetName_; }

    // The order of sortedCameraSets: by left camera index, then right camera
    // index.
    static bool sort_camera_sets(CameraImageSet* a, CameraImageSet* b);

    // One per plug-in camera, in the plug-in's index order.
    std::vector<std::unique_ptr<ProcessedCameraImage>> cameras;
    // The pairs in use, in creation order; owned by the detector.
    std::vector<CameraImageSet*> cameraSets;
    // Every pair of the last calibration load, sorted with sort_camera_sets.
    std::vector<CameraImageSet*> sortedCameraSets;

    // The previous pass's points, moved by their velocity.
    std::vector<Point3D> previousPoints;
    // The current pass's points.
    std::vector<Point3D> points;
    // Prediction and frame-to-frame matching.
    bool timeMatching = true;

    // Time the plug-in attached to the last frame, and microseconds spent
    // fetching and correcting the 2D markers, in the camera pairs together
    // with the merge of their points (a pass's 3D step), and in frame-to-frame
    // matching (-1 until measured).
    double frameTime = -1.0;
    double time2D = -1.0;
    double time3D = -1.0;
    double timeMatchingTime = -1.0;

    StereoCorrespondence::Params stereoParams;
    FrameCorrespondence::Params frameParams;
    // Cluster each pair's 3D points.
    bool clusterPoints = true;
    // Largest number of 2D markers kept per camera and frame.
    unsigned maxNumberBlobs = 100;
    // Stored for callers; the detector does not use it.
    int blobDetectionMethod = 0;

private:
    std::string DatasetFile(const std::string& name, int index) const;
    void CreateCameraSets();
    void ReadCalibrationFiles();
    void KeepPairsWithBaseline();
    void CommitReference(const TMatrix<float>& m, const char* function, int line);

    Norvek::ICameraPlugin* plugin_;
    std::string configFolder_;
    std::string calibrationFolder_;
    std::string datasetName_;
    bool datasetLoaded_ = false;

    // Owns every pair of the last calibration load, including those dropped
    // for a short baseline.
    std::vector<std::unique_ptr<CameraImageSet>> ownedSets_;

    KOA::UTimer timer_;

    TMatrix<float> reference_;
    TMatrix<float> inverseReference_;
    bool haveReference_ = false;

    // Working storage of the merge and the identifier assignment, kept from
    // pass to pass.
    PointMerger merger_;
    std::vector<int> carriedIds_;
};
