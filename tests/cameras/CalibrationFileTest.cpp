// Calibration files and camera descriptions: the written layout, reading
// with and without a stored correction map, and malformed files.

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "cameras/CalibrationFile.h"
#include "cameras/DistortionMap.h"
#include "foundation/koa_vecmat.h"

namespace {

// A camera record that frees its map at scope end.
struct ScopedCamera {
    KOA_CAMERA cam;
    // Zeroing first gives the map pointer and any padding a defined value. The index picks the
    // default pose: 0 puts the camera at x = -0.1, 1 at x = +0.1.
    explicit ScopedCamera(int index = 0) {
        std::memset(&cam, 0, sizeof cam);
        koa_init_camera(&cam, index);
    }
    // The record owns its map. Byte copies of a record share that pointer, so the tests keep them
    // in a plain KOA_CAMERA, which frees nothing.
    ~ScopedCamera() { koad_destroy_dist2cormap(&cam); }
};

// The order is image size, pixel size and focal length, sx and sy, cx and cy, three rotation
// lines, the translation, four distortion coefficients and the model flag. Real numbers carry six
// decimals, and blank lines separate the groups.
const char kDefaultCameraText[] =
    "640 480\n"
    "\n"
    "0.006000 3.500000\n"
    "\n"
    "1.000000 1.000000\n"
    "\n"
    "320.000000 240.000000\n"
    "\n"
    "1.000000 0.000000 0.000000\n"
    "0.000000 1.000000 0.000000\n"
    "0.000000 0.000000 1.000000\n"
    "\n"
    "-0.100000 0.000000 0.000000\n"
    "\n"
    "0.000000 0.000000 0.000000 0.000000\n"
    "\n"
    "0\n";

// The numbers of a small calibration (a 4 x 3 camera), without model flag.
const char kSmallNumbers[] =
    "4 3\n0.006 3.5\n1 1\n2 1.5\n1 0 0\n0 1 0\n0 0 1\n0.1 0.2 0.3\n0 0 0 0\n";

// A map block for the small camera with recognisable values.
std::string MapBlock(int w, int h, int s, size_t values) {
    // The header's sizes and the number of floats are independent, so a test can make them
    // disagree. A consistent block has w * h * 2 floats, 24 for 4 x 3, and s is the size of one
    // number in bytes.
    std::string block = "DISTORTIONMAP " + std::to_string(w) + " " + std::to_string(h) + " " +
                        std::to_string(s) + "\n";
    // Float i is 0.5 + i, so entry p holds the pair (0.5 + 2p, 1.5 + 2p) and a shifted or swapped
    // read shows up at once.
    for (size_t i = 0; i < values; ++i) {
        const float v = 0.5f + static_cast<float>(i);
        block.append(reinterpret_cast<const char*>(&v), sizeof v);
    }
    return block;
}

std::string SmallFileWithMap() {
    // The 1 is the fisheye flag, and 24 floats are the 4 * 3 pairs the header announces.
    return std::string(kSmallNumbers) + "1\n" + MapBlock(4, 3, 4, 24);
}

// Compares bytes, so the map pointer counts but not the map's contents: a map freed and allocated
// anew normally shows as a different address.
bool SameRecord(const KOA_CAMERA& a, const KOA_CAMERA& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

TEST(CalibrationFileTest, DefaultCameraIsWrittenLineByLine) {
    zavtest::TempDir dir;
    ScopedCamera c;
    const std::string path = dir.file("kesa_default.cam");
    ASSERT_EQ(koa_writecam(path.c_str(), &c.cam), 1);
    EXPECT_EQ(zavtest::ReadFile(path), kDefaultCameraText);
    EXPECT_EQ(koa_write_camera(path.c_str(), &c.cam), 1);
    EXPECT_EQ(zavtest::ReadFile(path), kDefaultCameraText);
}

TEST(CalibrationFileTest, WrittenCameraReadsBackWithSixDecimals) {
    zavtest::TempDir dir;
    ScopedCamera written;
    KOA_CAMERA& w = written.cam;
    w.width = 1280;
    w.height = 1024;
    w.focal = 4.25f;
    w.pixelsize = 0.0048f;
    w.sx = 1.001f;
    w.sy = 0.999f;
    w.cx = 641.5f;
    w.cy = 509.25f;
    // The intrinsics above were set directly in the fields, so the matrices derived from them must
    // be brought up to date before cam2im is compared at the end.
    koa_compute_im2cam(&w);
    float pose[16];
    koa_create_rotmat44Z(pose, 0.25f);
    pose[12] = 0.3f;
    pose[13] = -0.05f;
    pose[14] = 0.02f;
    koa_set_extrinsic(&w, pose);
    const float k[4] = {0.01f, -0.002f, 0.0003f, 0.0f};
    // Like the intrinsics above, these coefficients need no more than six decimals, so the text
    // form loses nothing of them.
    for (int i = 0; i < 4; ++i) w.distortion[i] = k[i];
    w.fisheye = 1;
    const std::string path = dir.file("kesa_x.cam");
    ASSERT_EQ(koa_writecam(path.c_str(), &w), 1);

    ScopedCamera read(1);
    ASSERT_EQ(koa_readcam(path.c_str(), &read.cam), 1);
    const KOA_CAMERA& r = read.cam;
    EXPECT_EQ(r.width, 1280);
    EXPECT_EQ(r.height, 1024);
    EXPECT_FLOAT_EQ(r.focal, 4.25f);
    EXPECT_FLOAT_EQ(r.pixelsize, 0.0048f);
    EXPECT_NEAR(r.sx, 1.001f, 1e-6);
    EXPECT_FLOAT_EQ(r.cx, 641.5f);
    EXPECT_EQ(r.fisheye, 1);
    // The sine and cosine of the pose are rounded to six decimals in the file, an error of at most
    // about 5e-7, which the 1e-6 tolerance covers.
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(r.cam2world[i], w.cam2world[i], 1e-6) << i;
    // Only cam2world is in the file. world2cam and cam2im are worked out again on reading, hence
    // their wider tolerances.
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(r.world2cam[i], w.world2cam[i], 1e-5) << i;
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(r.cam2im[i], w.cam2im[i], 1e-2) << i;
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(r.distortion[i], k[i], 1e-6) << i;
    EXPECT_EQ(r.dist2cormap, nullptr);  // koa_readcam builds no map
}

TEST(CalibrationFileTest, LenientLayoutsAndModelFlags) {
    zavtest::TempDir dir;
    struct Case {
        const char* name;
        std::string content;
        int fisheye;
    };
    // All 24 numbers and the flag on a single line without a final line end: line breaks are only
    // white space to the reader.
    const std::string oneLine =
        "640 480 0.006 3.5 1 1 320 240 1 0 0 0 1 0 0 0 1 -0.1 0 0 0 0 0 0 1";
    // A missing flag means 0 and a non-zero flag is stored as 1. A word that merely starts with
    // DISTORTIONMAP does not count as a map header.
    const Case cases[] = {
        {"no model flag", kSmallNumbers, 0},
        {"flag 2 means fisheye", std::string(kSmallNumbers) + "2\n", 1},
        {"flag 0", std::string(kSmallNumbers) + "0\n", 0},
        {"all on one line", oneLine, 1},
        {"unknown map word is ignored", std::string(kSmallNumbers) + "0\nDISTORTIONMAPX 4 3 4\n",
         0},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        const std::string path = dir.file("kesa_lenient.cam");
        zavtest::WriteFile(path, tc.content);
        ScopedCamera c;
        // Starts from the opposite value, so the expected flag must have been set by the read,
        // also where the file has none.
        c.cam.fisheye = 1 - tc.fisheye;
        ASSERT_EQ(koa_readcam(path.c_str(), &c.cam), 1);
        EXPECT_EQ(c.cam.fisheye, tc.fisheye);
        EXPECT_EQ(c.cam.dist2cormap, nullptr);
        // The file holds only rotation and translation; the remaining elements of the 4 x 4 matrix
        // must still be those of a rigid transform.
        EXPECT_FLOAT_EQ(c.cam.cam2world[15], 1.0f);
        EXPECT_FLOAT_EQ(c.cam.cam2world[3], 0.0f);
    }
}

// Every one of these files must be refused, and the record (its map
// included) must stay exactly as it was.
TEST(CalibrationFileTest, MalformedFilesAreRejectedAndLeaveTheRecordUnchanged) {
    zavtest::TempDir dir;
    const std::string numbers = kSmallNumbers;
    // One float short of the 24 that the header promises.
    std::string truncatedMap = numbers + "0\n" + MapBlock(4, 3, 4, 23);
    struct Case {
        const char* name;
        std::string content;
    };
    // The maps of wrong size carry as much data as their own header asks for (5 * 3 * 2 = 30
    // floats, 4 * 4 * 2 = 32, 2 * 3 * 2 = 12; 24 doubles fill 48 floats), so they must be refused
    // for the header and not for missing data. The negative sizes multiply to a positive 12, which
    // a check of the product alone would accept, and the largest sizes overflow even a 64-bit byte
    // count.
    const Case cases[] = {
        {"empty file", ""},
        {"cut after the focal length", "640 480\n0.006 3.5\n"},
        {"cut inside the pose", "640 480 0.006 3.5 1 1 320 240 1 0 0 0 1"},
        {"text instead of a number", "640 480\n0.006 focal\n"},
        {"not a number", "4 3 0.006 3.5 1 1 nan 1.5 1 0 0 0 1 0 0 0 1 0 0 0 0 0 0 0"},
        {"infinite coefficient", "4 3 0.006 3.5 1 1 2 1.5 1 0 0 0 1 0 0 0 1 0 0 0 inf 0 0 0"},
        {"zero width", "0 3 0.006 3.5 1 1 2 1.5 1 0 0 0 1 0 0 0 1 0 0 0 0 0 0 0"},
        {"negative height", "4 -3 0.006 3.5 1 1 2 1.5 1 0 0 0 1 0 0 0 1 0 0 0 0 0 0 0"},
        {"absurd width", "100000 3 0.006 3.5 1 1 2 1.5 1 0 0 0 1 0 0 0 1 0 0 0 0 0 0 0"},
        {"map wider than the image", numbers + "0\n" + MapBlock(5, 3, 4, 30)},
        {"map taller than the image", numbers + "0\n" + MapBlock(4, 4, 4, 32)},
        {"map smaller than the image", numbers + "0\n" + MapBlock(2, 3, 4, 12)},
        {"map of doubles", numbers + "0\n" + MapBlock(4, 3, 8, 48)},
        {"map of bytes", numbers + "0\n" + MapBlock(4, 3, 1, 24)},
        {"map of negative size", numbers + "0\n" + MapBlock(-4, -3, 4, 24)},
        {"map size that overflows", numbers + "0\n" + MapBlock(2147483647, 2147483647, 4, 24)},
        {"map data cut short", truncatedMap},
        {"map header without data", numbers + "0\nDISTORTIONMAP 4 3 4\n"},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        const std::string path = dir.file("kesa_bad.cam");
        zavtest::WriteFile(path, tc.content);
        ScopedCamera c;
        // A map of the default 640 x 480 size, so that a reader which frees or replaces the map
        // before it has checked the whole file is caught. The destructor of c releases it.
        c.cam.dist2cormap = static_cast<float(*)[2]>(std::malloc(sizeof(float[2]) * 640 * 480));
        std::memset(c.cam.dist2cormap, 0, sizeof(float[2]) * 640 * 480);
        // Holds the same map pointer as c.cam, so it must not be a ScopedCamera, which would
        // release the map a second time.
        KOA_CAMERA before;
        std::memcpy(&before, &c.cam, sizeof before);
        EXPECT_EQ(koa_readcam(path.c_str(), &c.cam), 0);
        EXPECT_TRUE(SameRecord(c.cam, before));
        EXPECT_EQ(koa_read_camera(path.c_str(), &c.cam), 0);
        EXPECT_TRUE(SameRecord(c.cam, before));
    }
    ScopedCamera c;
    EXPECT_EQ(koa_readcam(dir.file("missing.cam").c_str(), &c.cam), 0);
    // The missing file is reported before the record is needed, so even a null record only gives
    // 0.
    EXPECT_EQ(koa_readcam(dir.file("missing.cam").c_str(), nullptr), 0);
}

TEST(CalibrationFileTest, StoredMapIsReadInsteadOfBuilt) {
    zavtest::TempDir dir;
    const std::string path = dir.file("kesa_map.cam");
    zavtest::WriteFile(path, SmallFileWithMap());
    ScopedCamera c;
    ASSERT_EQ(koa_read_camera(path.c_str(), &c.cam), 1);
    ASSERT_NE(c.cam.dist2cormap, nullptr);
    EXPECT_EQ(c.cam.fisheye, 1);
    // Entry 11, the last of the 12, ends with 1.5 + 22 = 23.5, the final float of the block.
    for (int i = 0; i < 12; ++i) {
        EXPECT_FLOAT_EQ(c.cam.dist2cormap[i][0], 0.5f + 2 * i);
        EXPECT_FLOAT_EQ(c.cam.dist2cormap[i][1], 1.5f + 2 * i);
    }
    // The file reader also takes a carriage return before the line end.
    std::string crlf = SmallFileWithMap();
    // The first "3 4" followed by a line end is in the map header, and adding 3 lands just before
    // that line end.
    crlf.insert(crlf.find("3 4\n") + 3, "\r");
    zavtest::WriteFile(path, crlf);
    ScopedCamera d;
    ASSERT_EQ(koa_readcam(path.c_str(), &d.cam), 1);
    ASSERT_NE(d.cam.dist2cormap, nullptr);
    EXPECT_FLOAT_EQ(d.cam.dist2cormap[11][1], 23.5f);
}

TEST(CalibrationFileTest, FileWithoutMapBuildsOneFromTheModel) {
    zavtest::TempDir dir;
    const std::string path = dir.file("kesa_model.cam");
    zavtest::WriteFile(path, kSmallNumbers);
    ScopedCamera c;
    ASSERT_EQ(koa_read_camera(path.c_str(), &c.cam), 1);
    // The map is stored column by column, with pixel (x, y) at x * height + y. Pixel (3, 2) of the
    // image 3 pixels high is entry 3 * 3 + 2 = 11, the last one.
    ASSERT_NE(c.cam.dist2cormap, nullptr);
    // No distortion: pixel (3, 2) maps onto itself.
    EXPECT_NEAR(c.cam.dist2cormap[3 * 3 + 2][0], 3.0f, 1e-3);
    EXPECT_NEAR(c.cam.dist2cormap[3 * 3 + 2][1], 2.0f, 1e-3);
    // A second read without a map header keeps the map in memory.
    float(*map)[2] = c.cam.dist2cormap;
    ASSERT_EQ(koa_readcam(path.c_str(), &c.cam), 1);
    EXPECT_EQ(c.cam.dist2cormap, map);
}

// Rereading a calibration with another lens or image size (a factory copy
// installed over the file) must not keep the map of the old lens: it would
// correct with the old lens, or be indexed past its end. A map read from the
// old file goes when the new file carries none.
TEST(CalibrationFileTest, RereadingAnotherLensReplacesTheMap) {
    zavtest::TempDir dir;
    const std::string path = dir.file("kesa_lens.cam");
    struct Case {
        const char* name;
        std::string before;
        std::string after;
        int width;
        float pixel;  // where the map sends pixel (2, 1) after the reread
    };
    std::string distorted = kSmallNumbers;
    // The first match is the coefficient line, since no rotation line has four zeros. Its 8
    // characters include the line end, so the replacement brings its own.
    distorted.replace(distorted.find("0 0 0 0\n"), 8, "0.3 0 0 0\n");
    std::string wider = kSmallNumbers;
    // Turns the leading "4 3" into "8 3": the new map needs 24 entries where the old one had 12.
    wider.replace(0, 3, "8 3");
    const Case cases[] = {
        {"distortion removed", distorted, kSmallNumbers, 4, 2.0f},
        {"image size changed", kSmallNumbers, wider, 8, 2.0f},
        {"stored map dropped", SmallFileWithMap(), kSmallNumbers, 4, 2.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zavtest::WriteFile(path, c.before);
        ScopedCamera cam;
        ASSERT_EQ(koa_read_camera(path.c_str(), &cam.cam), 1);
        ASSERT_NE(cam.cam.dist2cormap, nullptr);
        zavtest::WriteFile(path, c.after);
        ASSERT_EQ(koa_read_camera(path.c_str(), &cam.cam), 1);
        ASSERT_NE(cam.cam.dist2cormap, nullptr);
        // The map in memory must count as built from the model and no longer as read from a file,
        // otherwise a later write would store it.
        EXPECT_EQ(cam.cam.storedmap, 0);
        EXPECT_EQ(cam.cam.width, c.width);
        // Without distortion every pixel maps onto itself; the last entry of
        // the new size exists.
        const float(*map)[2] = cam.cam.dist2cormap;
        // The height is 3 in every case, so pixel (2, 1) is entry 2 * 3 + 1 = 7 whatever the
        // width.
        EXPECT_NEAR(map[2 * 3 + 1][0], c.pixel, 1e-3);
        EXPECT_NEAR(map[2 * 3 + 1][1], 1.0f, 1e-3);
        // For the wider image this is entry 8 * 3 - 1 = 23, which must send x to 7.
        EXPECT_NEAR(map[c.width * 3 - 1][0], static_cast<float>(c.width - 1), 1e-3);
    }
}

TEST(CalibrationFileTest, PoseChangeRewriteKeepsTheStoredMap) {
    zavtest::TempDir dir;
    const std::string path = dir.file("kesa_pose.cam");
    zavtest::WriteFile(path, SmallFileWithMap());
    ScopedCamera c;
    ASSERT_EQ(koa_read_camera(path.c_str(), &c.cam), 1);
    float pose[16];
    koa_create_rotmat44X(pose, 0.1f);
    pose[12] = 0.25f;
    koa_set_extrinsic(&c.cam, pose);
    // The map came from the file, so the rewrite has to carry it along. Without it the next read
    // would build a map from the model and lose the stored values.
    ASSERT_EQ(koa_write_camera(path.c_str(), &c.cam), 1);

    ScopedCamera again;
    ASSERT_EQ(koa_read_camera(path.c_str(), &again.cam), 1);
    EXPECT_NEAR(again.cam.cam2world[12], 0.25f, 1e-6);
    EXPECT_NEAR(again.cam.cam2world[5], pose[5], 1e-6);
    ASSERT_NE(again.cam.dist2cormap, nullptr);
    // The map is stored as raw floats and not as decimal text, so all 12 entries must come back
    // bit for bit.
    EXPECT_EQ(std::memcmp(again.cam.dist2cormap, c.cam.dist2cormap, sizeof(float[2]) * 12), 0);
}

TEST(CalibrationFileTest, MapBuiltFromTheModelIsNotStored) {
    zavtest::TempDir dir;
    const std::string path = dir.file("kesa_built.cam");
    zavtest::WriteFile(path, kSmallNumbers);
    ScopedCamera c;
    ASSERT_EQ(koa_read_camera(path.c_str(), &c.cam), 1);
    ASSERT_NE(c.cam.dist2cormap, nullptr);
    // The record does have a map here, but one computed from the coefficients. Writing it would
    // make the next read take it as a stored map instead of building one.
    ASSERT_EQ(koa_writecam(path.c_str(), &c.cam), 1);
    EXPECT_EQ(zavtest::ReadFile(path).find("DISTORTIONMAP"), std::string::npos);
}

TEST(CalibrationFileTest, WriteFailureIsReportedAndOldFileKept) {
    zavtest::TempDir dir;
    ScopedCamera c;
    // The writer does not create missing folders.
    const std::string missingFolder = dir.file("no/such/folder/kesa.cam");
    EXPECT_EQ(koa_writecam(missingFolder.c_str(), &c.cam), 0);
    EXPECT_EQ(koa_writecam(nullptr, &c.cam), 0);

    // A folder standing where the file should be cannot be replaced.
    const std::string blocked = dir.file("kesa_blocked.cam");
    ASSERT_EQ(::mkdir(blocked.c_str(), 0755), 0);
    EXPECT_EQ(koa_writecam(blocked.c_str(), &c.cam), 0);

    const std::string good = dir.file("kesa_good.cam");
    // The second path fails, so the pair reports 0, but the first file is not taken back.
    EXPECT_EQ(koa_write_cameras(good.c_str(), &c.cam, missingFolder.c_str(), &c.cam), 0);
    EXPECT_EQ(zavtest::ReadFile(good), kDefaultCameraText);  // the first was still written
    // Naming the same file twice is allowed; the second write replaces the first.
    EXPECT_EQ(koa_write_cameras(good.c_str(), &c.cam, good.c_str(), &c.cam), 1);
}

TEST(CalibrationFileTest, TwoCameraWrappers) {
    zavtest::TempDir dir;
    ScopedCamera left(0);
    ScopedCamera right(1);
    const std::string p0 = dir.file("kesa_0.cam");
    const std::string p1 = dir.file("kesa_1.cam");
    ASSERT_EQ(koa_write_cameras(p0.c_str(), &left.cam, p1.c_str(), &right.cam), 1);

    // b starts with the pose of camera 0, x = -0.1, so the +0.1 expected below can only come from
    // the second file.
    ScopedCamera a;
    ScopedCamera b(0);
    ASSERT_EQ(koa_read_cameras(p0.c_str(), &a.cam, p1.c_str(), &b.cam), 1);
    EXPECT_FLOAT_EQ(b.cam.cam2world[12], 0.1f);
    EXPECT_EQ(a.cam.dist2cormap, nullptr);  // the four-argument form builds no maps

    KOA_PAR_CAMERA pair;
    // The form with a pair argument also builds the maps and fills in the stereo geometry. The
    // cameras stand at x = -0.1 and x = +0.1, which gives the baseline of 0.2.
    ASSERT_EQ(koa_read_cameras(p0.c_str(), &a.cam, p1.c_str(), &b.cam, &pair), 1);
    EXPECT_NE(a.cam.dist2cormap, nullptr);
    EXPECT_NE(b.cam.dist2cormap, nullptr);
    EXPECT_NEAR(pair.baseline, 0.2f, 1e-6);

    // Only the second camera's lens changes: rereading the pair must give it
    // a map of the new lens, not leave it without one.
    right.cam.distortion[0] = 0.05f;
    ASSERT_EQ(koa_writecam(p1.c_str(), &right.cam), 1);
    ASSERT_EQ(koa_read_cameras(p0.c_str(), &a.cam, p1.c_str(), &b.cam, &pair), 1);
    ASSERT_NE(b.cam.dist2cormap, nullptr);
    EXPECT_FLOAT_EQ(b.cam.distortion[0], 0.05f);
    // A record without any earlier map reads the same file, so its map is the reference for the
    // new lens.
    ScopedCamera fresh(1);
    ASSERT_EQ(koa_read_camera(p1.c_str(), &fresh.cam), 1);
    const size_t entries = static_cast<size_t>(fresh.cam.width) * fresh.cam.height;
    EXPECT_EQ(std::memcmp(b.cam.dist2cormap, fresh.cam.dist2cormap, entries * sizeof(float[2])), 0);

    // An unreadable first file: the second camera is not touched.
    ScopedCamera untouched(0);
    KOA_CAMERA before;
    std::memcpy(&before, &untouched.cam, sizeof before);
    // The first file is read first, and its failure ends the call before the second record is
    // written to.
    EXPECT_EQ(koa_read_cameras(dir.file("none.cam").c_str(), &a.cam, p1.c_str(), &untouched.cam),
              0);
    EXPECT_TRUE(SameRecord(untouched.cam, before));
    // A failure of the second file alone also makes the pair fail.
    EXPECT_EQ(koa_read_cameras(p0.c_str(), &a.cam, dir.file("none.cam").c_str(), &b.cam, &pair), 0);
}

TEST(CalibrationFileTest, DescriptionsReadTheSameFormat) {
    ScopedCamera c;
    ASSERT_EQ(koa_readcamdesc(kDefaultCameraText, &c.cam), 1);
    EXPECT_EQ(c.cam.width, 640);
    EXPECT_FLOAT_EQ(c.cam.cam2world[12], -0.1f);
    // The inverse of the pose: with an identity rotation the translation only changes its sign.
    EXPECT_FLOAT_EQ(c.cam.world2cam[12], 0.1f);

    // The flag accepts 0 and 1 only; 2 ends the description without failing.
    ScopedCamera flagged;
    // Preset to 1 to show that the rejected flag leaves 0 behind and not the earlier value. The
    // file reader, in contrast, takes 2 as fisheye.
    flagged.cam.fisheye = 1;
    ASSERT_EQ(koa_readcamdesc(std::string(kSmallNumbers) + "2\n", &flagged.cam), 1);
    EXPECT_EQ(flagged.cam.fisheye, 0);

    ScopedCamera withMap;
    // The description is passed as a std::string with its length, because the raw floats contain
    // zero bytes (0.5 has three of them) that would end a C string.
    ASSERT_EQ(koa_readcamdesc(SmallFileWithMap(), &withMap.cam), 1);
    ASSERT_NE(withMap.cam.dist2cormap, nullptr);
    EXPECT_FLOAT_EQ(withMap.cam.dist2cormap[11][1], 23.5f);

    // A carriage return after the header makes the description ignore the map.
    std::string crlf = SmallFileWithMap();
    // The same change that the file reader accepts in StoredMapIsReadInsteadOfBuilt; here the read
    // still succeeds, but without a map.
    crlf.insert(crlf.find("3 4\n") + 3, "\r");
    ScopedCamera ignored;
    ASSERT_EQ(koa_readcamdesc(crlf, &ignored.cam), 1);
    EXPECT_EQ(ignored.cam.dist2cormap, nullptr);
}

TEST(CalibrationFileTest, MalformedDescriptionsLeaveTheRecordUnchanged) {
    const std::string numbers = kSmallNumbers;
    // As with files, a map must match the image and be complete. The last header claims a size far
    // beyond the four floats that follow, so it has to be refused before anything is allocated or
    // copied by it.
    const std::string cases[] = {
        "",
        "640 480 0.006",
        "640 480 0.006 3.5 1 1 320 x",
        "0 480 0.006 3.5 1 1 320 240 1 0 0 0 1 0 0 0 1 0 0 0 0 0 0 0",
        numbers + "1\n" + MapBlock(4, 3, 4, 23),
        numbers + "1\n" + MapBlock(5, 3, 4, 30),
        numbers + "1\n" + MapBlock(4, 3, 8, 48),
        numbers + "1\n" + MapBlock(2147483647, 2147483647, 4, 4),
    };
    for (const std::string& text : cases) {
        ScopedCamera c;
        KOA_CAMERA before;
        std::memcpy(&before, &c.cam, sizeof before);
        // The small calibration is longer than 40 characters, so the cut keeps the binary map data
        // out of the failure message.
        EXPECT_EQ(koa_readcamdesc(text, &c.cam), 0) << text.substr(0, 40);
        EXPECT_TRUE(SameRecord(c.cam, before)) << text.substr(0, 40);
    }
}
