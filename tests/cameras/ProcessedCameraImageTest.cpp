// Per-camera marker correction: the cut to the maximum marker count, the
// correction through the calibration, calibration files and the recorded 2D
// datasets.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "simcam/RigFixture.h"
#include "TestSupport.h"
#include "cameras/CalibrationFile.h"
#include "cameras/ProcessedCameraImage.h"

namespace {

// Tests ProcessedCameraImage, which takes one camera's markers and keeps them as raw and corrected
// points. Small helpers build the input: markers with distinct positions (10 + i, 400 - i) and
// otherwise zero bytes, a distorted lens, dataset names and the bytes of a dataset frame. The
// tests follow the data from SetMarkers through the correction, then cover calibration files being
// read, rewritten and replaced by the factory copy. The last ones record frames, write them to a
// dataset and read them back, including damaged files. Files live in a temporary directory made by
// the test that needs them.
std::vector<Marker> Markers(int count) {
    std::vector<Marker> markers(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        std::memset(&markers[i], 0, sizeof(Marker));
        markers[i].x = 10.0f + i;
        markers[i].y = 400.0f - i;
    }
    return markers;
}

// Sets three distortion coefficients and leaves the other intrinsics at their defaults, so a
// correction that did nothing would miss the ideal pixels.
KOA::CameraIntrinsics DistortedLens() {
    KOA::CameraIntrinsics lens;
    lens.distortion[0] = -0.25f;
    lens.distortion[1] = 0.08f;
    lens.distortion[2] = 0.001f;
    return lens;
}

// The dataset file name of camera `index` for a dataset name.
std::string DatasetFile(const std::string& name, int index) {
    char buffer[256];
    // A name "walk" with index 1 gives "walk.1.dmp". Output longer than 255 characters would be
    // cut, not overflow the buffer.
    std::snprintf(buffer, sizeof buffer, "%s.%d.dmp", name.c_str(), index);
    return buffer;
}

// Builds one frame as a 4-byte count followed by the floats in native byte order. The count is not
// checked against the values, which lets the tests below make frames that promise more than they
// hold.
std::string Frame(int32_t count, const std::vector<float>& values) {
    std::string bytes(reinterpret_cast<const char*>(&count), sizeof count);
    bytes.append(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float));
    return bytes;
}

TEST(MarkerCorrection, CutKeepsTheFirstMarkersInDeliveryOrder) {
    struct Case {
        int count;
        int maximum;
        size_t kept;
    };
    // The kept number is the smaller of count and maximum, with a negative maximum acting as 0:
    // 150 markers with a maximum of 100 keep 100, and 3 with -1 keep none.
    const Case cases[] = {{5, 0, 0},       {5, 5, 5},  {5, 6, 5}, {150, 100, 100},
                          {100, 100, 100}, {3, -1, 0}, {0, 10, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " markers, maximum " << c.maximum);
        ProcessedCameraImage camera(0);
        const std::vector<Marker> markers = Markers(c.count);
        camera.SetMarkers(markers, c.maximum);
        // The sizes are asserted, not just expected, because the loop below indexes these lists up
        // to the kept count.
        ASSERT_EQ(camera.markers.size(), c.kept);
        ASSERT_EQ(camera.rawPoints.size(), c.kept);
        ASSERT_EQ(camera.correctedPoints.size(), c.kept);
        for (size_t i = 0; i < c.kept; ++i) {
            EXPECT_EQ(camera.rawPoints[i], TPoint<float>(markers[i].x, markers[i].y));
            EXPECT_EQ(std::memcmp(&camera.markers[i], &markers[i], sizeof(Marker)), 0);
        }
    }
}

TEST(MarkerCorrection, ClearKeepsTheLastCorrectedFrame) {
    ProcessedCameraImage camera(1);
    camera.SetMarkers(Markers(4), 100);
    // Copied before Clear, since the check needs the values from before the call. Clear must empty
    // the raw points and markers but leave this list alone.
    const std::vector<TPoint<float>> corrected = camera.correctedPoints;
    camera.Clear();
    EXPECT_TRUE(camera.rawPoints.empty());
    EXPECT_TRUE(camera.markers.empty());
    EXPECT_EQ(camera.correctedPoints, corrected);
}

TEST(MarkerCorrection, CalibratedCameraRemovesLensDistortion) {
    zavtest::TempDir dir;
    rigfixture::StereoOptions options;
    options.intrinsics = DistortedLens();
    rigfixture::Rig rig = rigfixture::MakeStereoRig(options);
    const std::string path = dir.file("kesa_cam0.cam");
    ASSERT_EQ(koa_write_camera(path.c_str(), &rig[0]), 1);

    ProcessedCameraImage camera(0);
    ASSERT_TRUE(camera.CameraInput(path));
    EXPECT_TRUE(camera.calibrated);
    EXPECT_EQ(camera.calibrationPath, path);

    const std::vector<TPoint<float>> ideal = {{320, 240}, {60, 50}, {600, 430}, {100, 400}};
    std::vector<Marker> markers = Markers(static_cast<int>(ideal.size()));
    for (size_t i = 0; i < ideal.size(); ++i) {
        const float in[2] = {ideal[i].x, ideal[i].y};
        float observed[2];
        // Runs the lens model forwards, from ideal to observed pixel. SetMarkers has to undo it,
        // so the corrected points should land on the ideal ones again, within 0.05 pixel.
        koad_DistortPixel(&camera.camera, in, observed);
        markers[i].x = observed[0];
        markers[i].y = observed[1];
    }
    // A marker outside the image cannot be looked up and stays as observed.
    markers.push_back(markers[0]);
    markers.back().x = -50;
    markers.back().y = 700;
    camera.SetMarkers(markers, 100);

    ASSERT_EQ(camera.correctedPoints.size(), ideal.size() + 1);
    for (size_t i = 0; i < ideal.size(); ++i) {
        EXPECT_NEAR(camera.correctedPoints[i].x, ideal[i].x, 0.05) << i;
        EXPECT_NEAR(camera.correctedPoints[i].y, ideal[i].y, 0.05) << i;
    }
    // Compared exactly, unlike the points above: the fallback hands the observed position through
    // without any arithmetic that could round it.
    EXPECT_EQ(camera.correctedPoints.back(), TPoint<float>(-50, 700));
}

TEST(MarkerCorrection, CalibrationInputFailuresLeaveTheCameraUncalibrated) {
    zavtest::TempDir dir;
    const std::string garbage = dir.file("kesa_bad.cam");
    zavtest::WriteFile(garbage, "640 480\nnot a calibration\n");
    struct Case {
        std::string path;
        const char* message;  // expected on the error stream, empty for none
    };
    const Case cases[] = {
        {"", "Error: could not read cameras, no path specified\n"},
        {dir.file("kesa_missing.cam"), ""},
        {garbage, "Error: could not read cameras, invalid file format\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ProcessedCameraImage camera(2);
        // Set to true beforehand so that the false expected below proves the failed read cleared
        // the flag, not that it merely kept a starting value.
        camera.calibrated = true;
        // Snapshot of the whole camera model; a failed read must leave it byte for byte as it was,
        // even when the file could be opened but not parsed.
        const KOA_CAMERA before = camera.camera;
        testing::internal::CaptureStderr();
        // An empty path is refused without ending the process.
        EXPECT_FALSE(camera.CameraInput(c.path));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        // Searching for an empty string succeeds in any text, so the check above proves nothing
        // for the missing file. This one demands that the error stream stays silent.
        if (std::string(c.message).empty()) {
            EXPECT_EQ(err, "");
        }
        EXPECT_FALSE(camera.calibrated);
        EXPECT_EQ(std::memcmp(&before, &camera.camera, sizeof before), 0);
    }
}

TEST(MarkerCorrection, ExtrinsicsRewriteTheCalibrationFile) {
    zavtest::TempDir dir;
    const std::string path = dir.file("kesa_cam3.cam");
    ProcessedCameraImage camera(3);
    // No file yet: the camera stays uncalibrated until the new pose creates
    // the file from its current model.
    EXPECT_FALSE(camera.CameraInput(path));

    TMatrix<float> pose = TMatrix<float>::Identity();
    // A quarter turn about the y axis. Unlike the identity, it differs from its transpose, so
    // swapped rows and columns would show up.
    pose(0, 0) = 0;
    pose(0, 2) = 1;
    pose(2, 0) = -1;
    pose(2, 2) = 0;
    pose(0, 3) = 0.25f;
    pose(1, 3) = -0.5f;
    pose(2, 3) = 0.125f;
    // Relies on the path given to the failed CameraInput above, as no other call names the file
    // that the new pose is written to.
    camera.SetExtrinsicParameters(pose);

    TMatrix<float> out;
    camera.GetExtrinsicParameters(out);
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_FLOAT_EQ(out(r, c), pose(r, c)) << r << "," << c;
            // The array is stored column by column: pose(0, 3), the x translation, sits at index 4
            // * 3 + 0 = 12.
            EXPECT_FLOAT_EQ(camera.camera.cam2world[4 * c + r], pose(r, c));
        }
    }
    // A second object has no memory of the pose, so what it returns must have come from the file.
    ProcessedCameraImage reread(3);
    ASSERT_TRUE(reread.CameraInput(path));
    reread.GetExtrinsicParameters(out);
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(out(r, c), pose(r, c), 1e-6) << r << "," << c;
    }
    // The inverse pose follows the new one: its translation is -R^T t.
    EXPECT_NEAR(reread.camera.world2cam[12], 0.125f, 1e-6);
    // R^T t is (-0.125, -0.5, 0.25) for t = (0.25, -0.5, 0.125), and negating it gives the three
    // values checked here.
    EXPECT_NEAR(reread.camera.world2cam[13], 0.5f, 1e-6);
    EXPECT_NEAR(reread.camera.world2cam[14], -0.25f, 1e-6);
}

TEST(MarkerCorrection, FactoryCalibrationReplacesTheFileOnlyWhenPresent) {
    zavtest::TempDir dir;
    const std::string path = dir.file("kesa_cam0.cam");
    zavtest::WriteFile(path, "current");

    ProcessedCameraImage camera(0);
    // The result is ignored on purpose: the call is needed for the path, from which the factory
    // file's name is formed by adding ".fd".
    camera.CameraInput(path);  // names the file; its content is no calibration
    std::string error;
    EXPECT_FALSE(camera.SetCalibrationDefault(&error));
    EXPECT_EQ(error, "the factory calibration " + path + ".fd is missing");
    EXPECT_EQ(zavtest::ReadFile(path), "current");

    zavtest::WriteFile(path + ".fd", "factory");
    EXPECT_TRUE(camera.SetCalibrationDefault());
    EXPECT_EQ(zavtest::ReadFile(path), "factory");
    // The factory file must survive, so it is copied over the current one, not moved, and the
    // reset can be repeated.
    EXPECT_EQ(zavtest::ReadFile(path + ".fd"), "factory");
}

TEST(MarkerCorrection, DatasetsRoundTripFrameByFrame) {
    zavtest::TempDir dir;
    const std::string file = DatasetFile(dir.file("walk"), 1);
    const std::vector<std::vector<TPoint<float>>> frames = {
        {{1.5f, 2.25f}, {639.75f, 0.0f}}, {}, {{-3.0f, 1e-7f}, {320, 240}, {7, 8}}};

    ProcessedCameraImage recorder(1);
    for (const auto& frame : frames) {
        recorder.rawPoints = frame;
        // Appends the current raw points as one recorded frame. The empty frame counts too, which
        // keeps later frames at their index.
        recorder.Save2DPoints();
    }
    std::string error;
    ASSERT_TRUE(recorder.WriteDataset(file.c_str(), &error)) << error;
    // Count, then x and y of every point, frame after frame.
    const std::string expected = Frame(2, {1.5f, 2.25f, 639.75f, 0.0f}) + Frame(0, {}) +
                                 Frame(3, {-3.0f, 1e-7f, 320, 240, 7, 8});
    // The file is 52 bytes long: 4 + 16 for two points, 4 for the empty frame and 4 + 24 for three
    // points.
    EXPECT_EQ(zavtest::ReadFile(file), expected);

    ProcessedCameraImage player(1);
    ASSERT_TRUE(player.ReadDataset(file.c_str(), &error)) << error;
    ASSERT_EQ(player.recordedFrames, frames);
    // A second read appends after the frames already recorded.
    ASSERT_TRUE(player.ReadDataset(file.c_str()));
    // Three frames from each read make six, so the valid indices are 0 to 5; the calls below try
    // both sides of that range.
    EXPECT_EQ(player.RecordedFrameCount(), 6);

    EXPECT_FALSE(player.Get2DPoints(6));
    EXPECT_FALSE(player.Get2DPoints(-1));
    EXPECT_TRUE(player.rawPoints.empty());
    ASSERT_TRUE(player.Get2DPoints(5));
    // Index 5 is the last frame of the second read, 3 + 2, and so equals the third frame of the
    // file.
    EXPECT_EQ(player.rawPoints, frames[2]);
    EXPECT_EQ(player.correctedPoints.size(), frames[2].size());

    ProcessedCameraImage single(1);
    ASSERT_TRUE(single.Read2DPoints(file.c_str(), &error)) << error;
    // Read2DPoints takes the first frame of the file straight into the raw points, without going
    // through the recorded frames.
    EXPECT_EQ(single.rawPoints, frames[0]);
    EXPECT_EQ(single.correctedPoints.size(), 2u);
}

TEST(MarkerCorrection, BadDatasetFilesGiveClearErrorsAndChangeNothing) {
    zavtest::TempDir dir;
    // One valid frame placed before the damage. Frames are numbered from 0, so the errors after it
    // name frame 1.
    const std::string good = Frame(1, {5, 6});
    struct Case {
        const char* name;
        std::string bytes;
        const char* error;
    };
    // The length 2 is passed explicitly because the bytes contain a zero, which would otherwise
    // end the string. The third case promises three points, 24 bytes, but holds 16.
    const Case cases[] = {
        {"count cut short", good + std::string("\x02\x00", 2), "ends inside the count of frame 1"},
        {"negative count", good + Frame(-2, {1, 2, 3, 4}), "negative point count (-2) in frame 1"},
        {"frame cut short", good + Frame(3, {1, 2, 3, 4}), "ends inside frame 1"},
        {"huge count", Frame(0x7fffffff, {1, 2}), "ends inside frame 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = DatasetFile(dir.file(c.name), 0);
        zavtest::WriteFile(file, c.bytes);

        ProcessedCameraImage camera(0);
        camera.rawPoints = {{9, 9}};
        // Gives the camera one recorded frame, so the count checked at the end of the loop shows
        // both that it was kept and that the valid frame ahead of the damage was not added.
        camera.Save2DPoints();
        std::string error;
        EXPECT_FALSE(camera.ReadDataset(file.c_str(), &error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_NE(error.find(file), std::string::npos) << error;
        EXPECT_EQ(camera.RecordedFrameCount(), 1);
    }

    ProcessedCameraImage camera(0);
    camera.rawPoints = {{9, 9}};
    camera.correctedPoints = {{9, 9}};
    std::string error;
    const std::string missing = DatasetFile(dir.file("missing"), 0);
    EXPECT_FALSE(camera.ReadDataset(missing.c_str(), &error));
    EXPECT_NE(error.find("could not open dataset file"), std::string::npos) << error;
    EXPECT_FALSE(camera.Read2DPoints(missing.c_str(), &error));
    // Passes the directory itself as the file, which must be refused like a missing one.
    EXPECT_FALSE(camera.Read2DPoints(dir.path().c_str(), &error));
    EXPECT_EQ(camera.RecordedFrameCount(), 0);

    const std::string empty = DatasetFile(dir.file("empty"), 0);
    zavtest::WriteFile(empty, "");
    // An empty file is an error here because there is no first frame to load.
    EXPECT_FALSE(camera.Read2DPoints(empty.c_str(), &error));
    EXPECT_NE(error.find("holds no frame"), std::string::npos) << error;
    const std::string cut = DatasetFile(dir.file("cut"), 0);
    // Two points need 16 bytes but only 12 follow the count. The points set earlier must outlast
    // this and the other failed reads, with no partly filled list.
    zavtest::WriteFile(cut, Frame(2, {1, 2, 3}));
    EXPECT_FALSE(camera.Read2DPoints(cut.c_str(), &error));
    EXPECT_EQ(camera.rawPoints, std::vector<TPoint<float>>({{9, 9}}));
    EXPECT_EQ(camera.correctedPoints, std::vector<TPoint<float>>({{9, 9}}));

    // A folder where the dataset file should go cannot be written.
    EXPECT_FALSE(camera.WriteDataset(dir.path().c_str(), &error));
    EXPECT_NE(error.find("could not write dataset file"), std::string::npos) << error;
}

}  // namespace
