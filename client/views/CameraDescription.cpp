#include "views/CameraDescription.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <unordered_set>

#include "cameras/CalibrationFile.h"

namespace zavclient {

namespace {

std::mutex g_failedMutex;
// The texts that could not be read, kept whole so that no other text is
// ever taken for one of them. A unit has a handful of cameras and a session
// few calibrations, so the set stays small.
std::unordered_set<std::string> g_failed;

}  // namespace

bool ReadCameraDescription(const std::string& text, KOA_CAMERA* camera) {
    {
        std::lock_guard<std::mutex> lock(g_failedMutex);
        if (g_failed.count(text) != 0) return false;
    }
    if (koa_readcamdesc(text, camera) == 1) return true;
    std::fputc('\n', stderr);
    std::lock_guard<std::mutex> lock(g_failedMutex);
    g_failed.insert(text);
    return false;
}

}  // namespace zavclient
