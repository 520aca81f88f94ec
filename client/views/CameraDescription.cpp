#include "views/CameraDescription.h"

#include <cstdio>
#include <functional>
#include <mutex>
#include <unordered_set>

#include "cameras/CalibrationFile.h"

namespace zavclient {

namespace {

std::mutex g_failedMutex;
// Hashes of the texts that could not be read. A unit has a handful of
// cameras and a session few calibrations, so the set stays small.
std::unordered_set<std::size_t> g_failed;

}  // namespace

bool ReadCameraDescription(const std::string& text, KOA_CAMERA* camera) {
    const std::size_t key = std::hash<std::string>()(text);
    {
        std::lock_guard<std::mutex> lock(g_failedMutex);
        if (g_failed.count(key) != 0) return false;
    }
    if (koa_readcamdesc(text, camera) == 1) return true;
    std::fputc('\n', stderr);
    std::lock_guard<std::mutex> lock(g_failedMutex);
    g_failed.insert(key);
    return false;
}

}  // namespace zavclient
