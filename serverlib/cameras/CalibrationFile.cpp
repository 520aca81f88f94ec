#include "cameras/CalibrationFile.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <sstream>

#include "cameras/DistortionMap.h"
#include "foundation/AtomicFile.h"
#include "foundation/koa_vecmat.h"

namespace {

// Largest image side a calibration may describe. Far above any camera in
// use; it bounds the memory a correction map of an untrusted file can ask for.
const int kMaxImageSide = 16384;

// The only element size of a stored map: 32-bit floats.
const int kMapElementSize = 4;

const char kMapWord[] = "DISTORTIONMAP";

// One owned malloc'ed correction map, released unless handed over.
class MapBuffer {
public:
    MapBuffer() = default;
    ~MapBuffer() { std::free(map_); }
    MapBuffer(const MapBuffer&) = delete;
    MapBuffer& operator=(const MapBuffer&) = delete;

    bool Allocate(size_t entries) {
        map_ = static_cast<float(*)[2]>(std::malloc(entries * sizeof(float[2])));
        return map_ != nullptr;
    }
    char* bytes() { return reinterpret_cast<char*>(map_); }
    bool empty() const { return map_ == nullptr; }
    float (*Release())[2] {
        float(*map)[2] = map_;
        map_ = nullptr;
        return map;
    }

private:
    float (*map_)[2] = nullptr;
};

// The numbers of a calibration, in file order, before they enter a record.
struct CameraNumbers {
    int width = 0;
    int height = 0;
    float pixelsize = 0;
    float focal = 0;
    float sx = 0;
    float sy = 0;
    float cx = 0;
    float cy = 0;
    float axes[4][3] = {};  // x, y and z axis, then the optical centre
    float distortion[4] = {};
    unsigned char fisheye = 0;

    // Every float finite and the image size in range.
    bool Plausible() const {
        if (width < 1 || height < 1 || width > kMaxImageSide || height > kMaxImageSide) {
            return false;
        }
        const float scalars[6] = {pixelsize, focal, sx, sy, cx, cy};
        for (float v : scalars) {
            if (!std::isfinite(v)) return false;
        }
        for (const auto& row : axes) {
            for (float v : row) {
                if (!std::isfinite(v)) return false;
            }
        }
        for (float v : distortion) {
            if (!std::isfinite(v)) return false;
        }
        return true;
    }
};

// Copies the numbers into the record and derives the matrices that are not
// stored.
void ApplyNumbers(const CameraNumbers& n, KOA_CAMERA* cam) {
    cam->width = n.width;
    cam->height = n.height;
    cam->pixelsize = n.pixelsize;
    cam->focal = n.focal;
    cam->sx = n.sx;
    cam->sy = n.sy;
    cam->cx = n.cx;
    cam->cy = n.cy;
    koa_ident_mat44(cam->cam2world);
    for (int column = 0; column < 4; ++column) {
        koa_copy_vect3(n.axes[column], &cam->cam2world[4 * column]);
    }
    koa_copy_vect4(n.distortion, cam->distortion);
    cam->fisheye = n.fisheye;
    koa_invert_mat44(cam->cam2world, cam->world2cam);
    koa_compute_im2cam(cam);
}

// True when the record's image size, intrinsics and lens are those of the
// numbers: a correction map built for the record then still fits.
bool SameLens(const CameraNumbers& n, const KOA_CAMERA& cam) {
    return cam.width == n.width && cam.height == n.height && cam.pixelsize == n.pixelsize &&
           cam.focal == n.focal && cam.sx == n.sx && cam.sy == n.sy && cam.cx == n.cx &&
           cam.cy == n.cy && cam.fisheye == n.fisheye &&
           std::equal(std::begin(n.distortion), std::end(n.distortion), cam.distortion);
}

// Copies the numbers into the record and installs a read map (if any), which
// replaces the old one. Without a read map the old map is kept only while it
// still fits: a map built for another image size or lens would correct with
// the old lens, or be indexed past its end. A map that came from the old file
// goes too, as the new file no longer carries it. The caller rebuilds a
// dropped map (koa_read_camera, or the two-camera reader with the pair).
void ApplyCalibration(const CameraNumbers& numbers, MapBuffer* map, KOA_CAMERA* cam) {
    if (map->empty() && cam->dist2cormap != nullptr &&
        (cam->storedmap || !SameLens(numbers, *cam))) {
        koad_destroy_dist2cormap(cam);
    }
    ApplyNumbers(numbers, cam);
    if (map->empty()) return;
    std::free(cam->dist2cormap);
    cam->dist2cormap = map->Release();
    cam->storedmap = 1;
}

// The map header must describe a map of this camera in the one element size
// the readers know; anything else would read past the map or leave it partly
// filled.
bool MapHeaderFits(const CameraNumbers& n, int w, int h, int s, const char* source) {
    if (w == n.width && h == n.height && s == kMapElementSize) return true;
    std::fprintf(stderr,
                 "Error: Distortion map of %s is %d x %d with %d-byte values, expected %d x %d "
                 "with %d-byte values\n",
                 source, w, h, s, n.width, n.height, kMapElementSize);
    return false;
}

size_t MapBytes(const CameraNumbers& n) {
    return static_cast<size_t>(n.width) * static_cast<size_t>(n.height) * 2 * kMapElementSize;
}

// ---- file reader ----

bool ScanGroups(FILE* file, CameraNumbers* n) {
    if (std::fscanf(file, "%d %d", &n->width, &n->height) != 2) return false;
    if (std::fscanf(file, "%f %f", &n->pixelsize, &n->focal) != 2) return false;
    if (std::fscanf(file, "%f %f", &n->sx, &n->sy) != 2) return false;
    if (std::fscanf(file, "%f %f", &n->cx, &n->cy) != 2) return false;
    for (auto& row : n->axes) {
        if (std::fscanf(file, "%f %f %f", &row[0], &row[1], &row[2]) != 3) return false;
    }
    const int read = std::fscanf(file, "%f %f %f %f", &n->distortion[0], &n->distortion[1],
                                 &n->distortion[2], &n->distortion[3]);
    if (read != 4) return false;
    // The model flag may be missing: the camera is then radial-tangential.
    int flag = 0;
    n->fisheye = (std::fscanf(file, "%d", &flag) == 1 && flag != 0) ? 1 : 0;
    return true;
}

// Bytes left in the file after the current position, or -1 when unknown.
long RemainingBytes(FILE* file) {
    const long here = std::ftell(file);
    if (here < 0 || std::fseek(file, 0, SEEK_END) != 0) return -1;
    const long end = std::ftell(file);
    if (std::fseek(file, here, SEEK_SET) != 0) return -1;
    return end < here ? -1 : end - here;
}

// Reads an optional map block. True when there is none or it was read whole;
// false when the file announces a map that does not fit or is cut short.
bool ReadFileMap(FILE* file, const CameraNumbers& n, const char* path, MapBuffer* map) {
    char word[15] = {0};
    int w = 0;
    int h = 0;
    int s = 0;
    if (std::fscanf(file, "%14s %d %d %d", word, &w, &h, &s) != 4) return true;
    if (std::strcmp(word, kMapWord) != 0) return true;
    if (!MapHeaderFits(n, w, h, s, path)) return false;
    // The rest of the header line, up to and including its line end.
    char rest[8];
    if (std::fgets(rest, sizeof rest, file) == nullptr) return false;
    const size_t bytes = MapBytes(n);
    const long remaining = RemainingBytes(file);
    if (remaining >= 0 && static_cast<unsigned long>(remaining) < bytes) return false;
    if (!map->Allocate(bytes / sizeof(float[2]))) return false;
    return std::fread(map->bytes(), 1, bytes, file) == bytes;
}

// ---- description reader ----

bool ExtractGroups(std::istream& in, CameraNumbers* n) {
    in >> n->width >> n->height >> n->pixelsize >> n->focal >> n->sx >> n->sy >> n->cx >> n->cy;
    for (auto& row : n->axes) in >> row[0] >> row[1] >> row[2];
    for (float& k : n->distortion) in >> k;
    return static_cast<bool>(in);
}

// After the model flag: an optional map header, exactly one line end, then
// the binary block. True when there is no map or it was read whole.
bool ReadDescriptionMap(std::istream& in, size_t total, const CameraNumbers& n, MapBuffer* map) {
    std::string word;
    int w = 0;
    int h = 0;
    int s = 0;
    if (!(in >> word >> w >> h >> s) || word != kMapWord) return true;
    if (in.get() != '\n') return true;
    if (!MapHeaderFits(n, w, h, s, "camera description")) return false;
    const size_t bytes = MapBytes(n);
    const std::streampos here = in.tellg();
    if (here < 0 || total - static_cast<size_t>(here) < bytes) return false;
    if (!map->Allocate(bytes / sizeof(float[2]))) return false;
    in.read(map->bytes(), static_cast<std::streamsize>(bytes));
    return static_cast<bool>(in);
}

// ---- writer ----

// Appends one printf-formatted line; a line holds at most four numbers.
__attribute__((format(printf, 2, 3))) void AppendFormatted(std::string* text, const char* format,
                                                           ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    *text += line;
}

std::string CameraText(const KOA_CAMERA* cam) {
    const float* p = cam->cam2world;
    std::string text;
    AppendFormatted(&text, "%d %d\n\n", cam->width, cam->height);
    AppendFormatted(&text, "%f %f\n\n", cam->pixelsize, cam->focal);
    AppendFormatted(&text, "%f %f\n\n", cam->sx, cam->sy);
    AppendFormatted(&text, "%f %f\n\n", cam->cx, cam->cy);
    AppendFormatted(&text, "%f %f %f\n", p[0], p[1], p[2]);
    AppendFormatted(&text, "%f %f %f\n", p[4], p[5], p[6]);
    AppendFormatted(&text, "%f %f %f\n\n", p[8], p[9], p[10]);
    AppendFormatted(&text, "%f %f %f\n\n", p[12], p[13], p[14]);
    const float* k = cam->distortion;
    AppendFormatted(&text, "%f %f %f %f\n\n", k[0], k[1], k[2], k[3]);
    AppendFormatted(&text, "%d\n", cam->fisheye ? 1 : 0);
    return text;
}

void AppendMap(const KOA_CAMERA* cam, std::string* content) {
    AppendFormatted(content, "%s %d %d %d\n", kMapWord, cam->width, cam->height, kMapElementSize);
    const size_t bytes =
        static_cast<size_t>(cam->width) * static_cast<size_t>(cam->height) * sizeof(float[2]);
    content->append(reinterpret_cast<const char*>(cam->dist2cormap), bytes);
}

void ReportReadError(const char* path) {
    std::fprintf(stderr, "Error: Could not read camera from file %s\n", path);
}

}  // namespace

int koa_readcam(const char* path, KOA_CAMERA* cam) {
    if (cam == nullptr || path == nullptr) return 0;
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        std::fprintf(stderr, "Error: Could not open camera file %s\n", path);
        return 0;
    }
    CameraNumbers numbers;
    MapBuffer map;
    const bool ok =
        ScanGroups(file, &numbers) && numbers.Plausible() && ReadFileMap(file, numbers, path, &map);
    std::fclose(file);
    if (!ok) {
        ReportReadError(path);
        return 0;
    }
    ApplyCalibration(numbers, &map, cam);
    return 1;
}

int koa_readcamdesc(const std::string& description, KOA_CAMERA* cam) {
    if (cam == nullptr) return 0;
    std::istringstream in(description);
    CameraNumbers numbers;
    MapBuffer map;
    bool ok = ExtractGroups(in, &numbers) && numbers.Plausible();
    if (ok) {
        // The flag accepts 0 and 1 only; anything else ends the description
        // there, as a radial-tangential camera without a map.
        bool fisheye = false;
        if (in >> fisheye) {
            numbers.fisheye = fisheye ? 1 : 0;
            ok = ReadDescriptionMap(in, description.size(), numbers, &map);
        } else {
            numbers.fisheye = 0;
        }
    }
    if (!ok) {
        std::fprintf(stderr, "Error: Could not read camera from camera description");
        return 0;
    }
    ApplyCalibration(numbers, &map, cam);
    return 1;
}

std::string koa_camfile_content(const KOA_CAMERA* cam) {
    std::string content = CameraText(cam);
    if (cam->dist2cormap != nullptr && cam->storedmap && cam->width > 0 && cam->height > 0) {
        AppendMap(cam, &content);
    }
    return content;
}

int koa_writecam(const char* path, const KOA_CAMERA* cam) {
    if (cam == nullptr || path == nullptr) return 0;
    std::string error;
    if (KOA::WriteFileAtomically(path, koa_camfile_content(cam), &error)) return 1;
    // The values go to standard error so that they are not lost.
    std::fprintf(stderr, "Error: %s\n", error.c_str());
    std::fprintf(stderr, "Could not open file %s to write camera, writing to stderr\n", path);
    std::fputs(CameraText(cam).c_str(), stderr);
    return 0;
}

int koa_read_camera(const char* path, KOA_CAMERA* cam) {
    const int result = koa_readcam(path, cam);
    if (result) koad_create_dist2cormap(cam);
    return result;
}

int koa_write_camera(const char* path, const KOA_CAMERA* cam) {
    return koa_writecam(path, cam);
}

int koa_read_cameras(const char* path0, KOA_CAMERA* cam0, const char* path1, KOA_CAMERA* cam1) {
    if (!koa_readcam(path0, cam0)) return 0;
    return koa_readcam(path1, cam1) ? 1 : 0;
}

int koa_read_cameras(const char* path0, KOA_CAMERA* cam0, const char* path1, KOA_CAMERA* cam1,
                     KOA_PAR_CAMERA* pair) {
    if (!koa_read_cameras(path0, cam0, path1, cam1)) return 0;
    // The pair builds the maps only when the first camera has none; a reread
    // may have dropped the second camera's map alone (another lens or image
    // size), so both are made here (an existing map is kept).
    koad_create_dist2cormap(cam0);
    koad_create_dist2cormap(cam1);
    return koa_get_parcam(cam0, cam1, pair);
}

int koa_write_cameras(const char* path0, const KOA_CAMERA* cam0, const char* path1,
                      const KOA_CAMERA* cam1) {
    const int first = koa_writecam(path0, cam0);
    const int second = koa_writecam(path1, cam1);
    return (first == 1 && second == 1) ? 1 : 0;
}
