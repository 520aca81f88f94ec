#include "cameras/DistortionMap.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "foundation/koa_vecmat.h"

namespace {

// Forward table: the observed position of every ideal whole pixel of an area
// that reaches `mx` and `my` pixels beyond the image on each side.
struct ForwardTable {
    int mx = 0;
    int my = 0;
    int tw = 0;
    int th = 0;
    std::vector<float> cells;  // (x, y) of cell (i, j) at 2 * (i * th + j)

    const float* At(int i, int j) const {
        return &cells[2 * (static_cast<size_t>(i) * static_cast<size_t>(th) + j)];
    }
};

float Distance(const float* a, float x, float y) {
    const float dx = a[0] - x;
    const float dy = a[1] - y;
    return std::sqrt(dx * dx + dy * dy);
}

// An observed position inside the image along one axis.
bool Inside(float v, int size) {
    return v >= 0 && v < static_cast<float>(size);
}

// One walk along the image border (radial-tangential margins). The ideal
// point p moves in whole-pixel steps along `axis` (direction `step`) for as
// long as its observed position stays inside the image along that axis; at
// each step it also slides along the other axis while that coordinate stays
// inside. The result is the last position reached along `axis`. A lens whose
// observed positions never leave the image would walk for ever, so each walk
// stops after `limit` steps.
float BorderWalk(const KOA_CAMERA* cam, float startX, float startY, int axis, float step,
                 int limit) {
    const int other = 1 - axis;
    const int size[2] = {cam->width, cam->height};
    float p[2] = {startX, startY};
    float d[2];
    koad_DistortPixel(cam, p, d);
    float last = p[axis];
    for (int steps = 0; steps <= limit; ++steps) {
        last = p[axis];
        if (!Inside(d[axis], size[axis])) break;
        p[axis] += step;
        koad_DistortPixel(cam, p, d);
        for (int slide = 0; slide < limit && Inside(d[other], size[other]); ++slide) {
            p[other] += step;
            koad_DistortPixel(cam, p, d);
        }
    }
    return last;
}

// Margin of the forward table along one axis from the two walks: how far the
// walks (and the principal point) reach outside [0, size], plus 5 pixels,
// capped at `limit`.
int MarginFromWalks(float low, float high, float centre, int size, int limit) {
    const float lowest = std::min({low, high, centre});
    const float highest = std::max({low, high, centre});
    const float reach = std::max(-lowest, highest - static_cast<float>(size));
    // A non-finite model (NaN) gives no margin; the cap keeps the table small.
    float clamped = reach >= 0 ? reach : 0.0f;
    clamped = std::min(clamped, static_cast<float>(limit));
    return static_cast<int>(clamped) + 5;
}

void ComputeMargins(const KOA_CAMERA* cam, int* mx, int* my) {
    const int w = cam->width;
    const int h = cam->height;
    // A real lens needs a small fraction of the image as margin; one image
    // size is far beyond that and bounds the work for absurd coefficients.
    const int limit = std::max(w, h);
    const float lastX = static_cast<float>(w - 1);
    const float lastY = static_cast<float>(h - 1);
    const float a = BorderWalk(cam, 0, 0, 0, -1.0f, limit);
    const float b = BorderWalk(cam, lastX, lastY, 0, 1.0f, limit);
    *mx = MarginFromWalks(a, b, std::floor(cam->cx + 0.5f), w, limit);
    const float c = BorderWalk(cam, 0, 0, 1, -1.0f, limit);
    const float e = BorderWalk(cam, lastX, lastY, 1, 1.0f, limit);
    *my = MarginFromWalks(c, e, std::floor(cam->cy + 0.5f), h, limit);
    if (cam->fisheye) {
        // A fisheye lens squeezes the image corners strongly: their ideal
        // positions lie far outside the image, often beyond a fixed margin,
        // and a table that stops short of them would clamp the correction
        // of the whole corner region. The walks measure how far they lie;
        // 50 pixels stay the least margin.
        *mx = std::max(*mx, 50);
        *my = std::max(*my, 50);
    }
}

bool BuildForwardTable(const KOA_CAMERA* cam, ForwardTable* table) {
    ComputeMargins(cam, &table->mx, &table->my);
    table->tw = cam->width + 2 * table->mx;
    table->th = cam->height + 2 * table->my;
    try {
        table->cells.resize(2 * static_cast<size_t>(table->tw) * static_cast<size_t>(table->th));
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (int i = 0; i < table->tw; ++i) {
        for (int j = 0; j < table->th; ++j) {
            const float ideal[2] = {static_cast<float>(i - table->mx),
                                    static_cast<float>(j - table->my)};
            float* cell = &table->cells[2 * (static_cast<size_t>(i) * table->th + j)];
            koad_DistortPixel(cam, ideal, cell);
        }
    }
    return true;
}

// A truncated table coordinate from a position clamped to [0, last]; NaN
// counts as 0.
int ClampedIndex(float v, int last) {
    if (!(v >= 0)) return 0;
    if (v > static_cast<float>(last)) return last;
    return static_cast<int>(v);
}

// Start cell of the search: the observed pixel pushed through an approximate
// inverse of the distortion model.
void StartCell(const KOA_CAMERA* cam, const ForwardTable& table, float x, float y, int* i, int* j) {
    const float observed[2] = {x, y};
    float n[2];
    koa_mult_mat33vect2(cam->im2cam, observed, n);
    const float s = n[0] * n[0] + n[1] * n[1];
    const float* k = cam->distortion;
    float t;
    if (cam->fisheye) {
        const float thetad = std::sqrt(s);
        t = 1.0f;
        if (thetad > 1e-8f) {
            const float t2 = thetad * thetad;
            const float theta = thetad / (1 + k[0] * t2 + k[1] * t2 * t2 + k[2] * t2 * t2 * t2 +
                                          k[3] * t2 * t2 * t2 * t2);
            t = std::tan(theta) / thetad;
        }
    } else {
        t = 1 - k[0] * s - k[1] * s * s;
    }
    const float scaled[2] = {t * n[0], t * n[1]};
    float guess[2];
    koa_mult_mat33vect2(cam->cam2im, scaled, guess);
    *i = table.mx + ClampedIndex(guess[0], cam->width - 1);
    *j = table.my + ClampedIndex(guess[1], cam->height - 1);
}

// Distance in pixels beyond which the start guess counts as far off.
constexpr float kFarStart = 32.0f;

// Steepest descent on the table towards the cell whose observed position is
// closest to (x, y). Every move lowers the distance by more than 1e-6, so
// the walk ends; a NaN distance never counts as lower.
void Descend(const ForwardTable& table, float x, float y, int* i, int* j) {
    static const int kSteps[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    for (;;) {
        const float d0 = Distance(table.At(*i, *j), x, y);
        float best = d0 - 1e-6f;
        int chosen = -1;
        for (int k = 0; k < 4; ++k) {
            const int ni = *i + kSteps[k][0];
            const int nj = *j + kSteps[k][1];
            if (ni < 0 || nj < 0 || ni >= table.tw || nj >= table.th) continue;
            const float d = Distance(table.At(ni, nj), x, y);
            if (d < best) {
                best = d;
                chosen = k;
            }
        }
        if (chosen < 0) return;
        *i += kSteps[chosen][0];
        *j += kSteps[chosen][1];
    }
}

// Sub-pixel refinement along one axis between the found cell and its
// neighbour on the side of the observed position.
float Refine(const ForwardTable& table, float target, int i, int j, int axis) {
    const float here = table.At(i, j)[axis];
    float f = target - here;
    const int index = axis == 0 ? i : j;
    const int size = axis == 0 ? table.tw : table.th;
    const int di = axis == 0 ? 1 : 0;
    const int dj = axis == 0 ? 0 : 1;
    if (f > 0 && index < size - 1) {
        f = f / (table.At(i + di, j + dj)[axis] - here);
    } else if (f < 0 && index > 0) {
        f = f / (here - table.At(i - di, j - dj)[axis]);
    } else {
        f = 0;
    }
    return f;
}

}  // namespace

void koad_create_dist2cormap(KOA_CAMERA* cam) {
    if (cam == nullptr || cam->dist2cormap != nullptr) return;
    if (cam->width <= 0 || cam->height <= 0) return;
    ForwardTable table;
    if (!BuildForwardTable(cam, &table)) {
        std::fprintf(stderr, "Error: no memory for the distortion correction table\n");
        return;
    }
    const size_t entries = static_cast<size_t>(cam->width) * static_cast<size_t>(cam->height);
    auto* map = static_cast<float(*)[2]>(std::malloc(entries * sizeof(float[2])));
    if (map == nullptr) {
        std::fprintf(stderr, "Error: no memory for the distortion correction map\n");
        return;
    }
    // The cell found for the pixel before (the one above, or at the top of a
    // column the top of the column before) is a second start: for a lens
    // whose start guess is far off (absurd coefficients from a damaged file)
    // each descent would otherwise cross the table, and a large image would
    // take hours. It is taken only when the start guess lies more than
    // kFarStart pixels from the pixel and the other cell is nearer, so a
    // sound lens, whose guess is close, is searched exactly as before.
    int lastI = -1, lastJ = -1, columnI = -1, columnJ = -1;
    for (int x = 0; x < cam->width; ++x) {
        for (int y = 0; y < cam->height; ++y) {
            const float fx = static_cast<float>(x);
            const float fy = static_cast<float>(y);
            int i = 0;
            int j = 0;
            StartCell(cam, table, fx, fy, &i, &j);
            const int nearI = y == 0 ? columnI : lastI;
            const int nearJ = y == 0 ? columnJ : lastJ;
            const float guessDistance = Distance(table.At(i, j), fx, fy);
            if (nearI >= 0 && !(guessDistance <= kFarStart) &&
                Distance(table.At(nearI, nearJ), fx, fy) < guessDistance) {
                i = nearI;
                j = nearJ;
            }
            Descend(table, fx, fy, &i, &j);
            lastI = i;
            lastJ = j;
            if (y == 0) {
                columnI = i;
                columnJ = j;
            }
            float* entry = map[static_cast<size_t>(x) * cam->height + y];
            entry[0] = static_cast<float>(i) + Refine(table, fx, i, j, 0) - table.mx;
            entry[1] = static_cast<float>(j) + Refine(table, fy, i, j, 1) - table.my;
        }
    }
    cam->dist2cormap = map;
    cam->storedmap = 0;
}

void koad_destroy_dist2cormap(KOA_CAMERA* cam) {
    if (cam == nullptr) return;
    std::free(cam->dist2cormap);
    cam->dist2cormap = nullptr;
    cam->storedmap = 0;
}
