// Fuzz target of the camera calibration readers: the file reader and the
// reader of a description held in memory, over the same bytes.

#include <cstdlib>
#include <cstring>

#include "cameras/CalibrationFile.h"
#include "cameras/DistortionMap.h"
#include "fuzz/FuzzTargets.h"

namespace zavfuzz {

namespace {

// A camera record that frees its correction map.
struct Camera {
    Camera() {
        std::memset(&record, 0, sizeof record);
        koa_init_camera(&record, 0);
    }
    ~Camera() { koad_destroy_dist2cormap(&record); }
    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;

    KOA_CAMERA record;
};

std::size_t MapBytes(const KOA_CAMERA& cam) {
    return static_cast<std::size_t>(cam.width) * static_cast<std::size_t>(cam.height) *
           sizeof(float[2]);
}

// A calibration that was read is written again and must read back with the
// same size, model and stored map: rewriting a calibration after a pose
// change must not lose it.
void ExpectRewriteReadsBack(const KOA_CAMERA& read) {
    const std::string path = ScratchFolder() + "/kesa_rewrite.cam";
    FuzzExpect(koa_writecam(path.c_str(), &read) == 1, "an accepted calibration cannot be written");
    Camera again;
    FuzzExpect(koa_readcam(path.c_str(), &again.record) == 1,
               "a calibration written by koa_writecam is refused by koa_readcam");
    const KOA_CAMERA& back = again.record;
    FuzzExpect(back.width == read.width && back.height == read.height,
               "the image size changed on rewriting");
    FuzzExpect(back.fisheye == read.fisheye, "the distortion model changed on rewriting");
    const bool stored = read.storedmap && read.dist2cormap != nullptr;
    FuzzExpect(stored == (back.storedmap && back.dist2cormap != nullptr),
               "the stored correction map was lost or invented on rewriting");
    if (stored) {
        FuzzExpect(std::memcmp(read.dist2cormap, back.dist2cormap, MapBytes(read)) == 0,
                   "the stored correction map changed on rewriting");
    }
}

// A reader either accepts the calibration (which must then survive a
// rewrite) or leaves the record exactly as it was.
void CheckRead(int result, const KOA_CAMERA& before, const KOA_CAMERA& after) {
    FuzzExpect(result == 0 || result == 1, "a calibration reader returned neither 0 nor 1");
    if (result == 0) {
        FuzzExpect(std::memcmp(&before, &after, sizeof before) == 0,
                   "a refused calibration changed the record");
        return;
    }
    FuzzExpect(after.width >= 1 && after.height >= 1, "an accepted calibration has no pixels");
    ExpectRewriteReadsBack(after);
}

std::string WrittenCalibration(const KOA_CAMERA& cam) {
    const std::string path = ScratchFolder() + "/kesa_seed.cam";
    FuzzExpect(koa_writecam(path.c_str(), &cam) == 1, "a seed calibration cannot be written");
    return ReadScratchFile(path);
}

}  // namespace

int FuzzCalibrationFile(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    {
        Camera camera;
        KOA_CAMERA before;
        std::memcpy(&before, &camera.record, sizeof before);
        const int result = koa_readcamdesc(input, &camera.record);
        CheckRead(result, before, camera.record);
    }
    {
        const std::string path = ScratchFolder() + "/kesa_fuzz.cam";
        WriteScratchFile(path, input);
        Camera camera;
        KOA_CAMERA before;
        std::memcpy(&before, &camera.record, sizeof before);
        const int result = koa_readcam(path.c_str(), &camera.record);
        CheckRead(result, before, camera.record);
    }
    return 0;
}

std::vector<std::string> CalibrationFileSeeds() {
    std::vector<std::string> seeds;
    // The default cameras of both sides of a pair.
    for (int index : {0, 1}) {
        Camera camera;
        koa_init_camera(&camera.record, index);
        seeds.push_back(WrittenCalibration(camera.record));
    }
    // A distorted, turned fisheye camera.
    {
        Camera camera;
        KOA_CAMERA& cam = camera.record;
        cam.width = 1280;
        cam.height = 1024;
        cam.cx = 641.5f;
        cam.cy = 509.25f;
        const float k[4] = {-0.21f, 0.043f, 0.0012f, -0.0007f};
        std::memcpy(cam.distortion, k, sizeof k);
        cam.fisheye = 1;
        const float pose[16] = {0.8f, 0, -0.6f, 0, 0,    1,      0,    0,
                                0.6f, 0, 0.8f,  0, 0.3f, -0.05f, 0.1f, 1};
        koa_set_extrinsic(&cam, pose);
        koa_compute_im2cam(&cam);
        seeds.push_back(WrittenCalibration(cam));
    }
    // A small camera with a stored correction map (the binary block).
    {
        Camera camera;
        KOA_CAMERA& cam = camera.record;
        cam.width = 12;
        cam.height = 8;
        cam.cx = 6;
        cam.cy = 4;
        cam.distortion[0] = 0.1f;
        koa_compute_im2cam(&cam);
        koad_create_dist2cormap(&cam);
        cam.storedmap = 1;
        seeds.push_back(WrittenCalibration(cam));
    }
    return seeds;
}

}  // namespace zavfuzz
